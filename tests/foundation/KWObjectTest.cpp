/*
 * Checks how KWObject's reference count decides deletion, and what plain objects answer when
 * compared. Probe reports its destruction into an int owned by the test, so a deletion can be seen
 * after the object is gone. The tests raise and release counts on one thread, copy and assign
 * counted objects, then share one probe between eight threads.
 */
#include "foundation/KWObject.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Counts its own destructions, so that a test sees whether decReferences deleted it.
class Probe : public KWObject {
public:
    explicit Probe(int& counter) : destroyed(counter) {}
    ~Probe() override { ++destroyed; }

private:
    // Refers to a local of the test, which must therefore outlive the probe.
    int& destroyed;
};

} // namespace

TEST(KWObject, PlainObjectsAreEqualInOrderAndEquality) {
    KWObject a;
    KWObject b;
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(a == b);
    // Nothing is asserted about this call; it only has to return.
    a.onCommand(1, 2);
}

TEST(KWObject, DecReferencesDeletesOnlyWhenTheCountWasOne) {
    int destroyed = 0;
    auto* counted = new Probe(destroyed);
    counted->incReferences();
    counted->incReferences();
    counted->decReferences();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(counted->getReferences(), 1);
    counted->decReferences();
    EXPECT_EQ(destroyed, 1);

    // Nobody counted this one: a release leaves it alive with count -1.
    auto* uncounted = new Probe(destroyed);
    uncounted->decReferences();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(uncounted->getReferences(), -1);
    // The release took the count from 0 to -1 without deleting, so the test must free the object
    // itself.
    delete uncounted;
}

TEST(KWObject, CopiesStartUncountedAndAssignmentKeepsTheCount) {
    KWObject original;
    original.incReferences();
    KWObject copy(original);
    EXPECT_EQ(copy.getReferences(), 0);
    copy.incReferences();
    copy.incReferences();
    // The copy holds 2 and the original 1; taking over the 1 would lose a holder.
    copy = original;
    EXPECT_EQ(copy.getReferences(), 2);
    EXPECT_EQ(original.getReferences(), 1);
}

TEST(KWObject, ReferencesCountedFromManyThreadsDeleteExactlyOnce) {
    int destroyed = 0;
    auto* shared = new Probe(destroyed);
    // Without it a worker's release could bring the count from 1 to 0 and delete the probe while
    // other threads still use it.
    shared->incReferences(); // the test's own reference
    constexpr int threads = 8;
    constexpr int rounds = 10000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([shared] {
            for (int i = 0; i < rounds; ++i) {
                shared->incReferences();
                shared->decReferences();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(destroyed, 0);
    shared->decReferences();
    EXPECT_EQ(destroyed, 1);
}
