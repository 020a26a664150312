// Quillmere and Oberlune as real applications of the toolkits users run,
// on each desktop that raises windows for others (X11 under several window
// managers, sway, phoc, KWin): a GTK 4 Gtk.Application, a Qt 5 application
// and a terminal (xterm on X11, foot on Wayland), each named as its
// toolkit names an application there. Quillmere of one toolkit comes to
// the front for an Oberlune of another; before that, a window of the
// Oberlune's toolkit that carries "Oberlune" everywhere but where its
// toolkit names the application leaves Quillmere behind.

#include "helpers/Desktop.h"
#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using helpers::Desktop;
using helpers::DesktopKind;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 30s; // only has to beat a hang
// Long beside the milliseconds an activation takes.
constexpr auto aSecond = 1s;

enum class Toolkit { Gtk4, Qt5, Terminal };
enum class Role {
    Quillmere,
    Oberlune,
    // Named "Oberlune" in every way its toolkit offers but the one that
    // names the application on this desktop.
    Decoy,
};

const char* toolkitName(Toolkit toolkit)
{
    switch (toolkit) {
    case Toolkit::Gtk4:
        return "GTK 4";
    case Toolkit::Qt5:
        return "Qt 5";
    case Toolkit::Terminal:
        return "terminal";
    }
    return "?";
}

// A window as a shell command that shows it until a line comes on its
// standard input, and the name the desktop gives it (Desktop::activeName).
struct Window {
    std::string command;
    std::string shownAs;
};

std::string shellWord(const std::string& text)
{
    return "'" + text + "'";
}

bool isX11(DesktopKind kind)
{
    return kind == DesktopKind::Openbox || kind == DesktopKind::Xfwm4 || kind == DesktopKind::Mutter || kind == DesktopKind::I3;
}

// Each side from each toolkit, so that three launches cover every toolkit
// as both.
struct Pair {
    Toolkit quillmere;
    Toolkit oberlune;
};
const std::vector<Pair> everyToolkitAsBoth = {
    { Toolkit::Gtk4, Toolkit::Qt5 },
    { Toolkit::Qt5, Toolkit::Terminal },
    { Toolkit::Terminal, Toolkit::Gtk4 },
};

// The major version of KWin's package (the binary itself may not run
// here, for its file capability: WaylandCompositor runs a copy).
int kwinVersion()
{
    auto finished = helpers::runToEnd("/usr/bin/dpkg-query", { .arguments = { "-W", "-f=${Version}", "kwin-wayland" }, .pipeOutput = true });
    // EPOCH:MAJOR.MINOR...
    auto version = finished.output.substr(finished.output.find(':') + 1);
    return version.empty() || !std::isdigit(static_cast<unsigned char>(version[0])) ? 0 : std::stoi(version);
}

// What each desktop can show, less two limits seen. Debian 12's foot
// (1.13) dies of SIGFPE on KWin 5's virtual output, which tells a
// physical size of -1 mm, every time: there the terminal takes no part
// (KWin 6 with foot 1.21 runs it). Under mutter (43 and 48) a GTK 4
// Oberlune now and then (1 run in 8 or 9) takes the front once more some
// milliseconds after the launcher's second activation and keeps it,
// whatever the Quillmere: there GTK 4 is Quillmere only.
std::vector<Pair> pairsOn(DesktopKind kind)
{
    if (kind == DesktopKind::KWin && kwinVersion() < 6)
        return { { Toolkit::Gtk4, Toolkit::Qt5 }, { Toolkit::Qt5, Toolkit::Gtk4 } };
    if (kind == DesktopKind::Mutter)
        return { { Toolkit::Gtk4, Toolkit::Qt5 }, { Toolkit::Qt5, Toolkit::Terminal }, { Toolkit::Terminal, Toolkit::Qt5 } };
    return everyToolkitAsBoth;
}

std::vector<DesktopKind> raisingDesktops()
{
    // GNOME Shell raises no window for another client (GnomeLauncherTest).
    auto kinds = Desktop::all();
    kinds.erase(std::remove(kinds.begin(), kinds.end(), DesktopKind::Gnome), kinds.end());
    return kinds;
}

class EveryToolkit : public testing::TestWithParam<DesktopKind> {
protected:
    void SetUp() override
    {
        desktop = Desktop::start(GetParam());
        desktop->admit(medium.root(), { medium.trace() });
        gtk3 = desktop->share(std::string(SUPPORT_DIR) + "/gtk_window.py");
        gtk4 = desktop->share(std::string(SUPPORT_DIR) + "/gtk4_window.py");
        qt = desktop->share(std::string(SUPPORT_DIR) + "/qt_window.py");
    }

    Window window(Toolkit toolkit, Role role) const
    {
        const bool x11 = isX11(GetParam());
        switch (toolkit) {
        case Toolkit::Gtk4:
            return gtk4Window(role, x11);
        case Toolkit::Qt5:
            return qtWindow(role, x11);
        case Toolkit::Terminal:
            return x11 ? xterm(role) : foot(role);
        }
        throw std::logic_error("no such toolkit");
    }

    // A Gtk.Application as GTK 4 applications are: Quillmere owns its id
    // on the bus, which names its window on X11 (_GTK_APPLICATION_ID) and
    // Wayland (app_id) alike, whatever its program name; an Oberlune
    // without an id is named by its program name on both.
    Window gtk4Window(Role role, bool x11) const
    {
        auto program = shellWord(gtk4);
        switch (role) {
        case Role::Quillmere:
            return { program + " quillmere --application-id com.jorvo.Quillmere --title Quillmere >/dev/null", quillmereId };
        case Role::Oberlune:
            return { program + " Oberlune >/dev/null", "Oberlune" };
        case Role::Decoy:
            // On Wayland the application id, not the program name, is the
            // app_id.
            if (x11)
                return { program + " Setup --title Oberlune >/dev/null", "Setup" };
            return { program + " Oberlune --application-id com.jorvo.Setup --title Oberlune >/dev/null", "com.jorvo.Setup" };
        }
        throw std::logic_error("no such role");
    }

    // Qt 5 names an application by its desktop file name on Wayland, and
    // on X11 by WM_CLASS alone: its executable's name (instance) and the
    // application's name (class). Quillmere is installed as
    // com.jorvo.Quillmere, with that desktop file and the name the user
    // sees, "Quillmere", which X11 desktops show as its class.
    Window qtWindow(Role role, bool x11) const
    {
        auto program = std::string(x11 ? "QT_QPA_PLATFORM=xcb " : "QT_QPA_PLATFORM=wayland ") + shellWord(qt);
        switch (role) {
        case Role::Quillmere:
            return { program + " Quillmere --executable com.jorvo.Quillmere --desktop-file-name com.jorvo.Quillmere >/dev/null",
                x11 ? "Quillmere" : quillmereId };
        case Role::Oberlune:
            return { program + " Oberlune --desktop-file-name Oberlune >/dev/null", "Oberlune" };
        case Role::Decoy:
            if (x11)
                return { program + " Setup --executable Oberlune --desktop-file-name Oberlune --title Oberlune >/dev/null", "Setup" };
            return { program + " Oberlune --executable Oberlune --desktop-file-name com.jorvo.Setup --title Oberlune >/dev/null",
                "com.jorvo.Setup" };
        }
        throw std::logic_error("no such role");
    }

    // A terminal that shows until the line comes, then is ended.
    static std::string untilALine(const std::string& command) { return command + " sleep 600 & read line; kill $!"; }

    static Window xterm(Role role)
    {
        switch (role) {
        case Role::Quillmere:
            return { untilALine("xterm -class com.jorvo.Quillmere -e"), quillmereId };
        case Role::Oberlune:
            return { untilALine("xterm -class Oberlune -e"), "Oberlune" };
        case Role::Decoy:
            return { untilALine("xterm -name Oberlune -class Setup -T Oberlune -e"), "Setup" };
        }
        throw std::logic_error("no such role");
    }

    static Window foot(Role role)
    {
        switch (role) {
        case Role::Quillmere:
            return { untilALine("foot --log-level=error --app-id com.jorvo.Quillmere"), quillmereId };
        case Role::Oberlune:
            return { untilALine("foot --log-level=error --app-id Oberlune"), "Oberlune" };
        case Role::Decoy:
            return { untilALine("foot --log-level=error --app-id Setup --title Oberlune"), "Setup" };
        }
        throw std::logic_error("no such role");
    }

    // `window`, started by the test itself, once the desktop shows it.
    std::unique_ptr<PipedProcess> start(const Window& window)
    {
        auto process = desktop->start("/bin/sh", { .arguments = { "-c", window.command }, .pipeInput = true });
        if (!desktop->waitUntilShown(window.shownAs))
            throw std::runtime_error("the window " + window.shownAs + " did not show");
        return process;
    }

    static bool ends(PipedProcess& process)
    {
        process.writeLine("exit");
        return helpers::exitedWith(process.waitFor(soon), 0);
    }

    static inline const std::string quillmereId = "com.jorvo.Quillmere";

    helpers::Watchdog watchdog { 280 };
    helpers::Medium medium { helpers::LauncherLayout::Bare };
    std::unique_ptr<Desktop> desktop;
    // The support scripts, where the desktop's user may run them.
    std::string gtk3;
    std::string gtk4;
    std::string qt;
};

TEST_P(EveryToolkit, BringsQuillmereForwardForAnOberluneOfAnother)
{
    for (const auto& pair : pairsOn(GetParam())) {
        SCOPED_TRACE(std::string("Quillmere as ") + toolkitName(pair.quillmere) + ", Oberlune as " + toolkitName(pair.oberlune));
        auto quillmere = window(pair.quillmere, Role::Quillmere);
        auto decoy = window(pair.oberlune, Role::Decoy);
        auto quill = start(quillmere);
        auto bystander = start({ shellWord(gtk3) + " Bystander >/dev/null", "Bystander" });
        ASSERT_TRUE(desktop->activate("Bystander"));

        medium.addInstaller("Vendor/Oberlune.app", decoy.command + "\n" + window(pair.oberlune, Role::Oberlune).command + "\n");
        auto launcher = desktop->start(medium.launcher(), { .pipeInput = true });
        // On Wayland "shown" is "in front": Quillmere brought forward for
        // the decoy at once fails this too.
        ASSERT_TRUE(desktop->waitUntilShown(decoy.shownAs, soon)) << "the decoy never showed";
        EXPECT_FALSE(desktop->activeDuring(quillmere.shownAs, aSecond)) << "brought forward for " << decoy.shownAs;
        launcher->writeLine("exit");

        EXPECT_TRUE(desktop->waitUntilActive(quillmere.shownAs, soon))
            << "the launcher was listening all along; in front: " << desktop->activeName().value_or("nothing");
        launcher->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
        EXPECT_TRUE(ends(*quill));
        EXPECT_TRUE(ends(*bystander));
    }
}

std::string desktopName(const testing::TestParamInfo<DesktopKind>& info)
{
    return Desktop::name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, EveryToolkit, testing::ValuesIn(raisingDesktops()), desktopName);

} // namespace
