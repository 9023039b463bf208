/*
 * Builds a window on a private temporary folder and lets a test hand it a finished download
 * without running a transfer. SetUp gives the form its paths and a borrowed worker, and GiveBody
 * fills the current download's record in the state that follows a last request. RecordedMessages
 * redirects ShowMessage into one static list while an instance lives.
 */
#include "FormFixture.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/ShowMessage.h"
#include "storage/PartialFile.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

void FormTest::SetUp() {
    dir = MakeTempDir("hopvane-window");
    iniPath = dir + "/hopvane.ini";
    mruPath = dir + "/hopvane.mru";
    form = std::make_unique<TForm1>();
    form->settingsPath = From8Bit(iniPath);
    form->historyPath = From8Bit(mruPath);
    worker = new TThreadCurl(true);
    form->threadCurl = worker;
    initialLines_ = form->Memo1.Lines().size();
}

void FormTest::TearDown() {
    // The form holds the worker as a raw pointer, so it is destroyed first and never outlives it.
    form.reset();
    delete worker;
    RemoveTree(dir);
}

QStringList FormTest::NewLogLines() const {
    return form->Memo1.Lines().mid(initialLines_);
}

std::string FormTest::GiveBody(const std::string& folder, const std::string& bytes, std::uint64_t contentLength,
                              const std::string& url) {
    std::filesystem::create_directories(folder);
    auto partial = std::make_shared<TPartialFile>();
    EXPECT_EQ(partial->Open(folder, url), 0);
    EXPECT_EQ(::pwrite(partial->fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    form->Downloads().Current().partialFile = partial;
    form->Downloads().Current().Record().url = url;
    form->Downloads().Current().Record().writeOffset.store(bytes.size());
    form->Downloads().Current().Record().lastByte.store(bytes.size());
    form->Downloads().Current().Record().contentLength.store(contentLength);
    form->Downloads().Current().Record().failed.store(0);
    // Stored last with release order: a thread that acquires this status also sees the file,
    // offsets and length set above.
    form->Downloads().Current().Record().status.store(CURL_TERMINATED, std::memory_order_release);
    return partial->DataPath();
}

namespace {
void Record(const std::string& text) {
    RecordedMessages::texts().push_back(text);
}
}  // namespace

RecordedMessages::RecordedMessages() {
    // The list is static and outlives the recorder, so texts from an earlier test must be dropped
    // here.
    texts().clear();
    SetMessagePresenter(Record);
}

RecordedMessages::~RecordedMessages() {
    SetMessagePresenter(nullptr);
}

std::vector<std::string>& RecordedMessages::texts() {
    static std::vector<std::string> recorded;
    return recorded;
}
