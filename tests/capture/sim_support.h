// A fixture for capture tests on the simulated winmm backend: installs it, records message
// boxes instead of showing them, and drains the message queue around each test.
#pragma once

#include "platform/sim/SimWinmm.h"
#include "platform/messageloop.h"
#include "platform/user32.h"
#include "platform/winmm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sim_test {

struct Box {
    std::string text;
    std::string caption;
    UINT type;
};

class SimCapture : public ::testing::Test {
protected:
    void SetUp() override {
        PumpMessages();
        sim = std::make_shared<mivalto::sim::SimWinmm>();
        SetWinmmBackend(sim);
        SetMessageBoxHook([this](HWND, const std::string& text, const std::string& caption, UINT type) {
            boxes.push_back({text, caption, type});
            return IDOK;
        });
    }
    void TearDown() override {
        PumpMessages();
        SetMessageBoxHook(nullptr);
        SetWinmmBackend(nullptr);
    }
    // The entries of the call log that start with prefix, from entry `from` on.
    std::vector<std::string> Calls(const std::string& prefix = "", size_t from = 0) const {
        std::vector<std::string> out;
        const auto log = sim->Log();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) out.push_back(log[i]);
        return out;
    }

    std::shared_ptr<mivalto::sim::SimWinmm> sim;
    std::vector<Box> boxes;
};

}  // namespace sim_test
