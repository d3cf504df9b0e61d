/*
 * Checks how the collections hold, find, order and visit their elements. Probe makes this visible:
 * it logs its key when destroyed, records the commands sent to it, and can run a handler that
 * changes the collection during a visit. A new element has no references, adding it takes one, and
 * the release of the last one deletes it, so tests hand over raw pointers from new and don't free
 * them. The sorted tests add the ordering rules, and what happens once sorting is switched off.
 */
#include "foundation/KWCollection.h"

#include "foundation/KWSortedCollection.h"
#include "foundation/KWString.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An element that says when it dies and what commands reach it; ordered and equal by key.
class Probe : public KWObject {
public:
    // A null deaths list means that the end of this probe goes unrecorded. A list that is given
    // must outlive the probe, so the tests declare it before the collection.
    explicit Probe(int value, std::vector<int>* deaths = nullptr) : key(value), died(deaths) {}
    ~Probe() override {
        if (died != nullptr) {
            died->push_back(key);
        }
    }
    // The cast is unchecked, so a Probe may only be compared with another Probe. The answer uses
    // the scale of the object that is asked: key 1 against key 2 with scale 40 gives -40.
    std::int32_t compare(const KWObject& other) const override {
        const int otherKey = static_cast<const Probe&>(other).key;
        return scale * ((key > otherKey) - (key < otherKey));
    }
    bool isEqual(const KWObject& other) const override {
        return key == static_cast<const Probe&>(other).key;
    }
    void onCommand(std::int32_t command, std::int32_t param) override {
        commands.push_back({command, param});
        if (handler) {
            // The handler may remove this probe from its collection. The probe has to be kept
            // alive by someone else until the call returns, because the running function is stored
            // inside it.
            handler(*this);
        }
    }

    int key;
    // Answers compare with this multiple of -1, 0 or +1.
    std::int32_t scale = 1;
    std::vector<std::pair<std::int32_t, std::int32_t>> commands;
    std::function<void(Probe&)> handler;

private:
    std::vector<int>* died;
};

// Expects KWString elements only, since the cast is not checked.
std::vector<std::string> texts(const KWCollection& collection) {
    std::vector<std::string> result;
    for (std::int32_t i = 0; i < collection.count(); ++i) {
        result.emplace_back(static_cast<const KWString&>(*collection.atPos(i)));
    }
    return result;
}

TEST(KWCollectionTest, CapacityDoublesUpTo32767AndThenRefuses) {
    KWCollection collection;
    EXPECT_EQ(collection.count(), 0);
    EXPECT_EQ(collection.getCapacity(), 5);

    std::vector<std::int32_t> capacities{collection.getCapacity()};
    // Fills the collection to its limit. Capacity doubles from 5 to 20480, and the next step is
    // cut from 40960 to 32767.
    for (int i = 0; i < 32767; ++i) {
        ASSERT_TRUE(collection.add(new KWObject));
        if (collection.getCapacity() != capacities.back()) {
            capacities.push_back(collection.getCapacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560,
                                                     5120, 10240, 20480, 32767}));
    KWObject* refused = new KWObject;
    EXPECT_FALSE(collection.add(refused));
    EXPECT_EQ(collection.count(), 32767);
    EXPECT_EQ(refused->getReferences(), 0);
    // A refused element gains no reference, so it still belongs to the caller, who has to delete
    // it.
    delete refused;

    collection.remove(collection.atPos(0));
    EXPECT_TRUE(collection.add(new KWObject)) << "a free slot takes an element again";
}

TEST(KWCollectionTest, NullIsRefusedEverywhere) {
    KWSortedCollection collection;
    EXPECT_FALSE(collection.add(nullptr));
    EXPECT_FALSE(collection.addUnsorted(nullptr));
    // A refused addUnsorted must leave the order flag alone, although a successful one clears it.
    EXPECT_TRUE(collection.isSorted());
    collection.remove(nullptr);
    EXPECT_EQ(collection.findIndex(nullptr), -1);
    EXPECT_EQ(collection.find(nullptr), nullptr);
    EXPECT_FALSE(collection.findSame(nullptr));
    EXPECT_EQ(collection.findSameIndex(nullptr), -1);
    EXPECT_EQ(collection.count(), 0);
}

TEST(KWCollectionTest, EachHoldingCountsOneReference) {
    std::vector<int> deaths;
    auto* probe = new Probe(1, &deaths);
    {
        // The inner scope ends the collection's life before the last check, which needs its
        // destructor to have run.
        KWCollection collection;
        collection.add(probe);
        collection.add(probe);
        EXPECT_EQ(collection.count(), 2);
        EXPECT_EQ(probe->getReferences(), 2);

        // Gives up one of the two holdings. The probe stays alive because the other still counts.
        collection.remove(probe);
        EXPECT_EQ(collection.count(), 1);
        EXPECT_EQ(probe->getReferences(), 1);
        EXPECT_TRUE(deaths.empty());
        EXPECT_EQ(collection.atPos(0), probe);
    }
    EXPECT_EQ(deaths, std::vector<int>{1}) << "the collection's destruction releases it";
}

TEST(KWCollectionTest, RemovalAndRemoveAllReleaseTheLastReference) {
    std::vector<int> deaths;
    KWCollection collection;
    auto* first = new Probe(1, &deaths);
    collection.add(first);
    collection.add(new Probe(2, &deaths));
    collection.add(new Probe(3, &deaths));
    collection.remove(first);
    EXPECT_EQ(deaths, std::vector<int>{1});

    // Lives on the stack, so it may be passed to remove but must not be added: releasing the last
    // reference would delete it.
    Probe outsider(9);
    collection.remove(&outsider);
    EXPECT_EQ(collection.count(), 2);

    collection.removeAll();
    EXPECT_EQ(deaths, (std::vector<int>{1, 2, 3})) << "released in index order";
    EXPECT_EQ(collection.count(), 0);
    EXPECT_EQ(collection.getCapacity(), 5);
}

TEST(KWCollectionTest, SearchesByEqualityOrByIdentity) {
    KWCollection collection;
    auto* two = new Probe(2);
    collection.add(new Probe(1));
    collection.add(two);
    // Has the same key as the stored probe but another address. That separates find and findIndex,
    // which ask isEqual, from findSame and findSameIndex, which compare pointers.
    Probe lookalike(2);
    EXPECT_EQ(collection.findIndex(&lookalike), 1);
    EXPECT_EQ(collection.find(&lookalike), two);
    EXPECT_FALSE(collection.findSame(&lookalike));
    EXPECT_EQ(collection.findSameIndex(&lookalike), -1);
    EXPECT_EQ(collection.findSameIndex(two), 1);
    Probe missing(5);
    EXPECT_EQ(collection.find(&missing), nullptr);

    KWCollection plain;
    plain.add(new KWObject);
    KWObject anything;
    EXPECT_EQ(plain.findIndex(&anything), 0) << "plain objects equal everything";
}

TEST(KWCollectionTest, AtPosOutsideTheElementsIsNull) {
    KWCollection collection;
    collection.add(new KWObject);
    EXPECT_EQ(collection.atPos(-1), nullptr);
    EXPECT_EQ(collection.atPos(collection.count()), nullptr);
    EXPECT_NE(collection.atPos(0), nullptr);
}

TEST(KWCollectionTest, ExpandGrowsByFiveWhenNotAskedForMore) {
    KWCollection collection;
    // A request no larger than the current capacity adds five: 0 turns 5 into 10, and 4 turns 10
    // into 15. A larger one is taken as the exact new capacity, as 40 shows.
    collection.expand(0);
    EXPECT_EQ(collection.getCapacity(), 10);
    collection.expand(4);
    EXPECT_EQ(collection.getCapacity(), 15);
    collection.expand(40);
    EXPECT_EQ(collection.getCapacity(), 40);
}

TEST(KWCollectionTest, ForEachSendsTheCommandToEveryElementInOrder) {
    KWCollection collection;
    std::vector<int> order;
    for (int key = 0; key < 4; ++key) {
        auto* probe = new Probe(key);
        probe->handler = [&order](Probe& self) { order.push_back(self.key); };
        collection.add(probe);
    }
    collection.forEach(7, -3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 4; ++i) {
        const auto& commands = static_cast<Probe*>(collection.atPos(i))->commands;
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0], std::make_pair(7, -3));
    }
}

// Probe 1 removes itself and appends 11, then probe 2 removes that last element, so 11 dies
// without being visited. Removing 1 moves 2 into its index, where a plain walk by index would skip
// it. forEach keeps its own references until the walk is over, which is why 1 dies after 11.
// Elements 0, 2 and 3 remain.
TEST(KWCollectionTest, ForEachSurvivesHandlersThatChangeTheCollection) {
    std::vector<int> deaths;
    KWCollection collection;
    std::vector<int> visited;
    for (int key = 0; key < 4; ++key) {
        auto* probe = new Probe(key, &deaths);
        probe->handler = [&](Probe& self) {
            visited.push_back(self.key);
            if (self.key == 1) {
                collection.remove(&self); // its only reference: it must outlive this call
                collection.add(new Probe(10 + self.key, &deaths));
            }
            if (self.key == 2) {
                collection.remove(collection.atPos(collection.count() - 1));
            }
        };
        collection.add(probe);
    }
    collection.forEach(1, 0);
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3})) << "every element held at the start, once";
    EXPECT_EQ(deaths, (std::vector<int>{11, 1}));
    EXPECT_EQ(collection.count(), 3);
}

TEST(KWSortedCollectionTest, InsertsInOrderAndFindsTheFirstOfEquals) {
    KWSortedCollection collection;
    for (const char* text : {"b", "a", "c"}) {
        collection.add(new KWString(text));
    }
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "c"}));
    KWString b("b");
    EXPECT_EQ(collection.findIndex(&b), 1);

    // Equal elements are not kept in order of arrival: the third b lands at index 1 and pushes the
    // second to 2 and the oldest to 3.
    auto* second = new KWString("b");
    auto* third = new KWString("b");
    collection.add(second);
    collection.add(third);
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "b", "b", "c"}));
    EXPECT_EQ(collection.findIndex(&b), 1);
    // Each new b goes before the b at which the search stopped.
    EXPECT_EQ(collection.findSameIndex(third), 1);
    EXPECT_EQ(collection.findSameIndex(second), 2);
    KWString d("d");
    EXPECT_EQ(collection.findIndex(&d), -1);
    EXPECT_EQ(collection.find(&d), nullptr);
}

TEST(KWSortedCollectionTest, UnsortedAppendsUntilSortedAgain) {
    KWSortedCollection collection;
    collection.add(new KWString("b"));
    collection.add(new KWString("a"));
    // z would have been last in sorted order too, yet the collection counts as unsorted from here
    // on, and the next add appends c instead of searching for its place.
    EXPECT_TRUE(collection.addUnsorted(new KWString("z")));
    EXPECT_FALSE(collection.isSorted());
    collection.add(new KWString("c"));
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "z", "c"}));

    collection.setSorted(true);
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_TRUE(collection.isSorted());

    collection.setSorted(false);
    // With sorting off, d is placed after z and stays there until forceResort.
    collection.add(new KWString("d"));
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "c", "z", "d"}));
    collection.forceResort();
    EXPECT_EQ(texts(collection), (std::vector<std::string>{"a", "b", "c", "d", "z"}));
}

TEST(KWSortedCollectionTest, SortedInsertionHasNoElementLimit) {
    KWSortedCollection collection;
    for (int key = 1; key <= 33000; ++key) {
        ASSERT_TRUE(collection.add(new Probe(key)));
    }
    EXPECT_EQ(collection.count(), 33000);
    // The sorted insertion path doubles without the cap of 32767: 5 * 2^13 = 40960. Keys were
    // added from 1 upwards, so index i must hold key i + 1.
    EXPECT_EQ(collection.getCapacity(), 40960);
    for (int i = 0; i < collection.count(); i += 997) {
        EXPECT_EQ(static_cast<Probe*>(collection.atPos(i))->key, i + 1);
    }
}

TEST(KWSortedCollectionTest, CompareResultsCountByTheirSign) {
    KWSortedCollection collection;
    std::vector<Probe*> probes;
    for (int key : {5, 3, 9, 1, 7, 3}) {
        auto* probe = new Probe(key);
        // Makes compare answer with -1000, 0 or 1000, so code that tests for exactly -1 or 1 would
        // misplace elements.
        probe->scale = 1000;
        probes.push_back(probe);
        collection.add(probe);
    }
    std::vector<int> keys;
    for (int i = 0; i < collection.count(); ++i) {
        keys.push_back(static_cast<Probe*>(collection.atPos(i))->key);
    }
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 3, 5, 7, 9}));
    Probe seven(7);
    EXPECT_EQ(collection.findIndex(&seven), 4);
    Probe four(4);
    EXPECT_EQ(collection.findIndex(&four), -1);

    collection.setSorted(false);
    auto* zero = new Probe(0);
    // Mixes scales within one sort: this probe answers -5 against key 1, while key 1 answers 1000
    // against it. Only the signs agree, and they must be enough to bring it from the end to the
    // front.
    zero->scale = 5;
    collection.add(zero);
    collection.doSort();
    EXPECT_EQ(collection.atPos(0), zero);
}

TEST(KWSortedCollectionTest, CompareFunctionPassesOnTheSign) {
    Probe low(1);
    Probe high(2);
    low.scale = 40;
    high.scale = 40;
    // The function has the shape of a qsort callback over an array of pointers, so it receives the
    // addresses of these pointers and not the objects themselves. A compare result of -40 or 40
    // comes out as -1 or 1.
    const KWObject* a = &low;
    const KWObject* b = &high;
    EXPECT_EQ(KWSortedCollection::SortedCollectionCompareFunction(&a, &b), -1);
    EXPECT_EQ(KWSortedCollection::SortedCollectionCompareFunction(&b, &a), 1);
    EXPECT_EQ(KWSortedCollection::SortedCollectionCompareFunction(&a, &a), 0);
}

} // namespace
