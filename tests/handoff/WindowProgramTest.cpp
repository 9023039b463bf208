// Where the front end looks for the window program, and the window program
// for its front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "handoff/WindowProgram.h"

namespace {

// Checks that the places where two programs look for each other fit together. WindowProgramPlaces
// turns a front end's path into candidates for the window program, and FrontEndPlaces turns a
// window program's path back into candidates for the front end; the round trip test feeds the
// first into the second and looks for the starting path. Normal works on the text alone and
// touches no file, so the paths need not exist and a candidate spelled with .. still compares
// equal.
std::string Normal(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

TEST(WindowProgramPlaces, BesideTheFrontEndFirstThenTheInstalledPlace) {
    const std::vector<std::string> places = WindowProgramPlaces("/opt/hv/bin/hopvane");
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0], "/opt/hv/bin/hopvane-window");
    // Installed: in a folder of its own below the prefix, under the same name.
    EXPECT_TRUE(Normal(places[1]).starts_with("/opt/hv/")) << places[1];
    EXPECT_TRUE(places[1].ends_with("/hopvane/hopvane-window")) << places[1];
    // The second place must be another folder, not the first one in a different spelling.
    EXPECT_NE(Normal(places[1]), places[0]);
}

// Beside each other anywhere; installed, with the front end in a prefix's bin/.
TEST(WindowProgramPlaces, EachProgramFindsTheOtherInBothLayouts) {
    for (const std::string frontEnd : {"/usr/bin/hopvane", "/home/u/hv/bin/hopvane-nightly", "/usr/local/bin/hv"}) {
        const std::vector<std::string> windows = WindowProgramPlaces(frontEnd);
        for (const std::string& window : windows) {
            std::vector<std::string> backs;
            for (const std::string& back : FrontEndPlaces(window)) backs.push_back(Normal(back));
            // Every candidate has to lead back, at whatever position in the list. The names
            // hopvane-nightly and hv show that the front end's own file name survives the trip.
            EXPECT_NE(std::find(backs.begin(), backs.end(), frontEnd), backs.end()) << window;
        }
    }
    const std::vector<std::string> beside = FrontEndPlaces(WindowProgramPlaces("/portable/hopvane")[0]);
    ASSERT_FALSE(beside.empty());
    EXPECT_EQ(beside[0], "/portable/hopvane");
}

struct NameCase {
    const char* windowProgram;
    const char* frontEndBeside;  // "" when none
};

class FrontEndPlacesOf : public ::testing::TestWithParam<NameCase> {};

TEST_P(FrontEndPlacesOf, StripsTheWindowSuffixOnly) {
    const std::vector<std::string> places = FrontEndPlaces(GetParam().windowProgram);
    if (std::string(GetParam().frontEndBeside).empty()) {
        // Without a usable suffix there is no candidate at all, not even an installed one.
        EXPECT_TRUE(places.empty());
    } else {
        ASSERT_FALSE(places.empty());
        EXPECT_EQ(places[0], GetParam().frontEndBeside);
    }
}

// The suffix counts only at the very end of the file name: not before .old, and not in a folder's
// name as in /b/x-window/hopvane. A file called just -window would leave no name, so it gives
// nothing. A bare name without a folder stays bare.
INSTANTIATE_TEST_SUITE_P(Names, FrontEndPlacesOf,
                         ::testing::Values(NameCase{"/b/app/hopvane-window", "/b/app/hopvane"},
                                           NameCase{"hopvane-window", "hopvane"},
                                           NameCase{"/b/copy-window", "/b/copy"},
                                           NameCase{"/b/app/hopvane", ""},
                                           NameCase{"/b/app/-window", ""},
                                           NameCase{"/b/hopvane-window.old", ""},
                                           NameCase{"/b/x-window/hopvane", ""}));

}  // namespace
