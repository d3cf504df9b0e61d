/*
 * Keeps the address of the application's names, not a copy, and starts translations when a text
 * domain is given.
 */
#include "platform/ApplicationNames.h"

#include "platform/Translation.h"

#include <atomic>

namespace {

constexpr ApplicationNames kNone;
// Points to the all-null names at first, so a read before the hand-over never follows null.
std::atomic<const ApplicationNames*> handedOver{&kNone};

} // namespace

void startApplication(const ApplicationNames& names) {
    handedOver.store(&names);
    if (names.name != nullptr)
        startTranslations(names.name);
}

const ApplicationNames& applicationNames() {
    return *handedOver.load();
}
