#pragma once

#include "device/QvapiDiscovery.h"
#include "platform/RunLoop.h"
#include "tests/support/MainLoop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace discovery_test {

using namespace std::chrono_literals;
using test_support::runMainUntil;

struct Event {
    USBDevice* device;
    QVAPI_CBEvent event;
    bool operator==(const Event&) const = default;
};

// Stands in for the application: records every event and, like the updater, may adopt the
// first device it is told of (retain and open) and give it up when it leaves.
struct Application {
    std::vector<Event> events;
    bool adopt = false;
    USBDevice* held = nullptr;

    static void callback(void* context, USBDevice* device, QVAPI_CBEvent event) {
        auto* app = static_cast<Application*>(context);
        app->events.push_back({device, event});
        if (!app->adopt)
            return;
        if (event == QVAPI_DeviceAttached && !app->held) {
            app->held = device;
            device->retain();
            EXPECT_TRUE(device->open(true));
        } else if (event == QVAPI_DeviceDetached && device == app->held) {
            device->close();
            device->release();
            app->held = nullptr;
        }
    }

    [[nodiscard]] std::size_t count(QVAPI_CBEvent event) const {
        return static_cast<std::size_t>(std::ranges::count(events, event, &Event::event));
    }
};

// Discovery on the main run loop, whatever backend the test links; ended after each test, with
// the application's device released.
class DiscoveryFixture : public ::testing::Test {
protected:
    void TearDown() override {
        qvapiTerm();
        if (app_.held)
            app_.held->release();
    }

    void init(std::string_view className, QVAPI_Callback callback = Application::callback) {
        GUID name{};
        std::memcpy(name, className.data(), className.size());
        qvapiInit(callback, &app_, name);
    }

    [[nodiscard]] static std::size_t occupiedSlots() {
        return static_cast<std::size_t>(
            std::ranges::count_if(qvapiDeviceMap, [](USBDevice* d) { return d != nullptr; }));
    }

    Application app_;
};

} // namespace discovery_test
