#include "FormFixture.h"

#include <cstdlib>
#include <cstring>

#include "base/ShowMessage.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/DownloadJob.h"
#include "window/WindowState.h"
#include "worker/UThreadCurl.h"

void FormTest::SetUp() {
    dir = MakeTempDir("hopvane-window");
    iniPath = dir + "/hopvane.ini";
    mruPath = dir + "/hopvane.mru";
    lastFolder.clear();
    folderFromJob = 0;
    currentJob = TDownloadJob{};
    form = std::make_unique<TForm1>();
    form->settingsPath = From8Bit(iniPath);
    form->historyPath = From8Bit(mruPath);
    worker = new TThreadCurl(true);
    form->threadCurl = worker;
    initialLines_ = form->Memo1.Lines().size();
}

void FormTest::TearDown() {
    worker->ReleaseBuffer();
    form.reset();
    delete worker;
    RemoveTree(dir);
}

QStringList FormTest::NewLogLines() const {
    return form->Memo1.Lines().mid(initialLines_);
}

void FormTest::GiveBody(const std::string& bytes, std::uint32_t contentLength) {
    worker->ReleaseBuffer();
    auto* block = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    worker->buffer.store(block);
    worker->bufferSize.store(static_cast<std::uint32_t>(bytes.size() + 1));
    worker->writeOffset.store(static_cast<std::uint32_t>(bytes.size()));
    worker->lastByte.store(static_cast<std::uint32_t>(bytes.size()));
    worker->contentLength.store(contentLength);
    worker->failed.store(0);
    worker->status.store(CURL_TERMINATED, std::memory_order_release);
}

namespace {
void Record(const std::string& text) {
    RecordedMessages::texts().push_back(text);
}
}  // namespace

RecordedMessages::RecordedMessages() {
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
