// What the KDE backend makes of KWin's reports: which window is a launch,
// which windows are Quillmere's and in what order, and which values may go
// into the scripts it has KWin run.

#include "platform/kde/KWinScripts.h"
#include "platform/kde/KWinWindows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::kde::KWinWindows;

namespace {

TEST(KWinWindows, TheFirstWindowOfANameIsALaunchUntilAllItsWindowsHaveGone)
{
    KWinWindows windows;
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", false), "Oberlune");
    EXPECT_EQ(windows.add("{b}", "Oberlune", "Oberlune", false), std::nullopt) << "a second window";
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", false), std::nullopt) << "the same window told twice";
    windows.remove("{a}");
    EXPECT_EQ(windows.add("{c}", "Oberlune", "Oberlune", false), std::nullopt) << "one is still open";
    windows.remove("{b}");
    windows.remove("{c}");
    EXPECT_EQ(windows.add("{d}", "Oberlune", "Oberlune", false), "Oberlune") << "all had gone";
}

TEST(KWinWindows, NamesComeFromTheDesktopFileNameElseTheClass)
{
    const struct {
        const char* windowClass;
        const char* desktopFileName;
        std::optional<std::string> announced;
    } cases[] = {
        { "Oberlune", "Oberlune", "Oberlune" }, // a Wayland window: both are its app_id
        { "oberlune", "", "oberlune" }, // an X11 window without an application id
        { "quillmere", "com.jorvo.Quillmere", "com.jorvo.Quillmere" },
        { "", "", std::nullopt }, // nothing to tell it by
    };
    int id = 0;
    for (const auto& c : cases) {
        KWinWindows windows;
        EXPECT_EQ(windows.add(std::to_string(++id), c.windowClass, c.desktopFileName, false), c.announced) << c.windowClass;
    }
}

TEST(KWinWindows, WindowsOpenBeforeTheWatchAreRunningNotLaunched)
{
    KWinWindows windows;
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", true), std::nullopt);
    EXPECT_EQ(windows.add("{b}", "Oberlune", "Oberlune", false), std::nullopt) << "Oberlune was running";
}

TEST(KWinWindows, QuillmereWindowsComeMostRecentlyActiveFirst)
{
    KWinWindows windows;
    windows.add("{1}", "com.jorvo.Quillmere", "com.jorvo.Quillmere", true);
    windows.add("{other}", "Other", "Other", true);
    windows.add("{2}", "quillmere", "com.jorvo.Quillmere", true); // X11, by its application id
    windows.add("{3}", "com.jorvo.Quillmere", "", true); // X11, by its class
    windows.add("{4}", "com.jorvo.Quillmere", "com.jorvo.Quillmere", true);
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{1}", "{2}", "{3}", "{4}" }))
        << "never active: in the order told";
    windows.activated("{3}");
    windows.activated("{other}");
    windows.activated("{2}");
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{2}", "{3}", "{1}", "{4}" }));
    windows.remove("{2}");
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{3}", "{1}", "{4}" }));
    EXPECT_TRUE(windows.withIdentifier("com.jorvo.quillmere").empty()) << "case counts";
}

// Values from the bus go into JavaScript strings: anything that could end
// the string is refused.
TEST(KWinScripts, OnlyPlainNamesAndIdsGoIntoTheScripts)
{
    EXPECT_TRUE(platform::kde::watcherScript(":1.42"));
    EXPECT_TRUE(platform::kde::activationScript("{0f6aa480-c86d-4be4-83ec-359094e7b9c4}", ":1.42", "oberlune-activate:1.42-1"));
    for (const char* bad : { "", "\"", ":1.4\"+x+\"", "a\\b", "a\nb", "a b" }) {
        EXPECT_FALSE(platform::kde::watcherScript(bad)) << bad;
        EXPECT_FALSE(platform::kde::activationScript(bad, ":1.42", "s")) << bad;
        EXPECT_FALSE(platform::kde::activationScript("{1}", ":1.42", bad)) << bad;
    }
}

TEST(KWinScripts, TheTextIsReadableAtItsPath)
{
    auto source = platform::kde::ScriptSource::hold("print(1);\n");
    ASSERT_TRUE(source);
    FILE* file = std::fopen(source->path().c_str(), "r");
    ASSERT_TRUE(file) << source->path();
    char text[32] = {};
    auto count = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, count), "print(1);\n");
}

} // namespace
