#pragma once
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/UMain.h"

// A window on the offscreen platform whose settings and history files lie
// in a private temporary folder, with an unstarted worker record to fill.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines appended to Memo1 since SetUp.
    QStringList NewLogLines() const;
    // Gives the worker a malloc'd body of `bytes` and marks the request
    // ended, as the worker leaves it after the last data request.
    void GiveBody(const std::string& bytes, std::uint32_t contentLength);

    std::string dir;
    std::string iniPath;
    std::string mruPath;
    std::unique_ptr<TForm1> form;
    TThreadCurl* worker = nullptr;

private:
    qsizetype initialLines_ = 0;
};

// Messages shown through ShowMessage while a test runs.
class RecordedMessages {
public:
    RecordedMessages();
    ~RecordedMessages();
    static std::vector<std::string>& texts();
};
