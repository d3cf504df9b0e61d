/*
 * Turns the outcome of reaching for the driver into the two texts shown for it, settling a refusal
 * before any other state.
 */
#include "app/DriverNotice.h"

#include "foundation/KWString.h"
#include "platform/Translation.h"

DriverNotice DriverNotice::of(const driver::DriverReach& reach) {
    using State = driver::DriverReach::State;
    if (reach.state == State::refused) {
        KWString refused;
        refused.printf(tr("The emulated driver refused the connection: %s."),
                       reach.refusal.c_str());
        return {std::string(refused), {}};
    }
    std::string hint;
    // States other than notRunning leave the hint empty, beside the plain not-detected text.
    if (reach.state == State::notRunning)
        hint = tr("No RK-7700 driver is running: start the emulated one with "
                  "\"rk7700-emu serve\".");
    return {tr("Device not detected."), std::move(hint)};
}
