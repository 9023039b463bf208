// The folder picker opens where the Outfolder field points (or at the
// nearest folder of that path that exists, or at home), and still sets
// the field only when the user confirms a folder. The real dialog.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "ServerForm.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"
#include "ui/TextCodec.h"

namespace {

// Acts on the folder picker once it is up (it runs its own modal loop).
void WhenPickerShows(const std::function<void(QFileDialog*)>& act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(picker);
        }
    });
    poll->start(10);
}

struct StartCase {
    const char* name;
    const char* field;  // below the test's folder; nullptr: the field is empty
    const char* start;  // below the test's folder
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class PickerStart : public ServerForm, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PickerStart, OpensAtTheNearestExistingFolderAndCancelChangesNothing) {
    const StartCase& c = GetParam();
    std::filesystem::create_directories(dir + "/home");
    std::filesystem::create_directories(dir + "/picks/existing");
    std::ofstream(dir + "/picks/a file.txt") << "x";
    const ScopedEnv home({{"HOME", dir + "/home"}});
    const QString field = c.field ? From8Bit(dir + c.field) : QString();
    form->edOutFolder.SetText(field);

    QString opened;
    WhenPickerShows([&](QFileDialog* picker) {
        opened = picker->directory().absolutePath();
        picker->reject();
    });
    form->btBrowseFolder.Click();
    EXPECT_EQ(opened, From8Bit(dir + c.start));
    EXPECT_EQ(form->edOutFolder.Text(), field);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PickerStart,
    ::testing::Values(StartCase{"ExistingFolder", "/picks/existing", "/picks/existing"},
                      StartCase{"FolderWithTrailingSlash", "/picks/existing/", "/picks/existing"},
                      StartCase{"MissingFolderOpensAtItsParent", "/picks/existing/new", "/picks/existing"},
                      StartCase{"MissingPathOpensAtTheFolderThatExists", "/picks/not/yet/there", "/picks"},
                      StartCase{"AFileOpensAtItsFolder", "/picks/a file.txt", "/picks"},
                      StartCase{"DotDotIsFollowed", "/picks/existing/../gone", "/picks"},
                      StartCase{"EmptyFieldOpensAtHome", nullptr, "/home"}),
    [](const auto& info) { return std::string(info.param.name); });
