#pragma once

#include "platform/Dialogs.h"

#include <string>
#include <vector>

namespace zabros::test {

/// Message boxes for tests: records every box (kind and text) and answers
/// confirmations with a preset answer. Installs itself for its lifetime.
class RecordingDialogs final : public Dialogs
{
public:
    struct Box {
        std::string kind; ///< "information", "error", "confirm" or "confirmNo" (No the default)
        std::string text;
        std::string details; ///< what a question is about, shown under its text
    };

    RecordingDialogs() : m_previous(setDialogs(this)) {}
    ~RecordingDialogs() override { setDialogs(m_previous); }

    void information(const std::string &text) override { boxes.push_back({"information", text, {}}); }
    void error(const std::string &text) override { boxes.push_back({"error", text, {}}); }
    bool confirm(const std::string &text) override
    {
        boxes.push_back({"confirm", text, {}});
        return confirmAnswer;
    }
    bool confirmNo(const std::string &text) override
    {
        boxes.push_back({"confirmNo", text, {}});
        return confirmAnswer;
    }
    bool confirmNo(const std::string &text, const std::string &details) override
    {
        boxes.push_back({"confirmNo", text, details});
        return confirmAnswer;
    }

    std::vector<Box> boxes;
    bool confirmAnswer = true;

private:
    Dialogs *m_previous;
};

} // namespace zabros::test
