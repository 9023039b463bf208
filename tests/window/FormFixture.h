#pragma once
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "window/UMain.h"

// A window on the offscreen platform whose settings and history files lie
// in a private temporary folder, with an unstarted worker; the current
// download's transfer record is there to fill.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines appended to Memo1 since SetUp.
    QStringList NewLogLines() const;
    // Opens the job's partial file in `folder` (created) for `url`, writes
    // `bytes` into it, hands it to the window and marks the request ended
    // with `contentLength`, as the worker leaves it after the last data
    // request. Returns the partial file's path.
    std::string GiveBody(const std::string& folder, const std::string& bytes, std::uint64_t contentLength,
                         const std::string& url = "http://127.0.0.1/y.bin");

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
