#pragma once

#include "app/FWUpdateRecord.h"

#include <string>

// How an update ended, as the step that decided it returns it.
struct FWUpdateEnd {
    FWUpdateOutcome outcome;
    // What went wrong first, in the language the updater speaks; empty when nothing more is known
    // than the outcome.
    std::string description;
    // The version text the returned device reports ("1.01"); empty unless confirmed.
    std::string reported;
};
