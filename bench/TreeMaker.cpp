/*
 * Builds directory trees on disk for the benchmark and counts what it puts there. One builder
 * spends a budget of entries recursively, drawing names and sizes from a seeded generator; the
 * other lays out a regular wide or deep shape. Both work through open folder descriptors, add the
 * installer bundle after the rest, and return its path with the counts, which hiding the bundle
 * later relies on. New folders and filler files must not exist yet, so the root has to be without
 * a Software folder. A failing system call ends the work with an exception.
 */
#include "bench/TreeMaker.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace bench {

namespace {

// Levels count from Software/Install at 0. From level 14 down, fill() makes files only, which is
// what ends its recursion however large the budget.
constexpr std::size_t deepestLevel = 15;
// Several thousand, as in a font or sample library. Every tree large enough
// has one folder this full, so that what the trees' sizes change is the
// number of folders, not the largest one.
constexpr std::size_t fullestFolder = 4000;
// Used twice: as the start of the installer's vendor folder name, and as the bound that fill()
// keeps the generated names in Install below.
constexpr std::string_view lastVendor = "Jorvo";
constexpr std::string_view installerName = "Oberlune.app";
constexpr std::string_view hiddenName = "Oberlune-1.2.app";

// Our own generator: std's distributions differ between libraries, and the
// tree must be the same whichever compiler built the benchmark.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : _state(seed)
    {
    }
    // Every draw advances the one state, so adding, removing or reordering a draw anywhere changes
    // the rest of the tree for the same seed. The arithmetic is SplitMix64 and relies on unsigned
    // wraparound; a seed of 0 works like any other.
    std::uint64_t next()
    {
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // In [low, high].
    std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }
    // The top 53 bits fit a double exactly, so the result lies in [0, 1) and never rounds up to 1.
    // split() depends on that.
    double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53); }
    bool chance(double p) { return unit() < p; }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& from) { return from[next() % N]; }

private:
    std::uint64_t _state;
};

// pick() indexes these tables by a draw modulo their length, so changing an entry, the order or
// the length gives different trees for the same seed.
constexpr std::array<std::string_view, 48> words {
    "Resources", "Plugins", "Helpers", "Frameworks", "Support", "Library", "Templates", "Presets", "Samples",
    "Documentation", "Fonts", "Icons", "Themes", "Scripts", "Modules", "Components", "Extensions", "Shared",
    "Localization", "Assets", "Content", "Packages", "Drivers", "Codecs", "Filters", "Brushes", "Textures",
    "Loops", "Instruments", "Effects", "Tutorials", "Examples", "Licenses", "Updates", "Tools", "Utilities",
    "Profiles", "Calibration", "Firmware", "Dictionaries", "Voices", "Patterns", "Gradients", "Swatches",
    "Styles", "Layouts", "Interface", "Media"
};

constexpr std::array<std::string_view, 40> stems {
    "icon", "background", "toolbar", "preferences", "document", "splash", "button_normal", "button_pressed",
    "arrow_left", "arrow_right", "Localizable", "InfoPlist", "MainMenu", "MainWindow", "help_index", "license",
    "readme", "thumbnail", "preview", "cursor_hand", "palette", "glyph", "checkbox_on", "checkbox_off",
    "progress_track", "slider_knob", "welcome_page", "about_panel", "release_notes", "sample_project",
    "drum_kit", "string_ensemble", "grand_piano", "ambient_pad", "texture_wood", "texture_metal", "font_regular",
    "font_bold", "default_settings", "factory_preset"
};

constexpr std::array<std::string_view, 16> extensions {
    ".png", ".tiff", ".strings", ".nib", ".plist", ".icns", ".dylib", ".json", ".xml", ".html", ".css", ".js",
    ".txt", ".otf", ".wav", ".caf"
};

constexpr std::array<std::string_view, 12> languages {
    "en", "de", "fr", "ja", "es", "it", "nl", "sv", "ko", "pt_BR", "zh_Hans", "zh_Hant"
};

constexpr std::array<std::string_view, 4> bundleKinds { ".app", ".bundle", ".plugin", ".framework" };

// For calls that report failure as a negative result with the reason in errno. Zero and positive
// results, descriptors among them, pass through.
void check(int result, const std::string& what)
{
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), what);
}

// Makes the random part of a tree. Creating a file or folder counts nothing by itself: note() has
// to be called once per folder with the number of its direct entries. The facts are held by
// reference and must outlive the maker.
class Maker {
public:
    Maker(std::uint64_t seed, TreeFacts& facts)
        : _random(seed)
        , _facts(facts)
    {
    }

    // Creates `budget` entries below the open folder `folder`, at `level`
    // below Software/Install, with names that sort before `before` (when
    // not empty).
    void fill(int folder, std::size_t level, std::size_t budget, std::string_view before = {})
    {
        // Names need to be unique only within one folder, so each call starts its own set.
        std::unordered_set<std::string> taken;
        // The draw may exceed what is left, so it is cut to the budget. A budget of 0 leaves an
        // empty folder, which note() still counts.
        auto fanOut = std::min(budget, pickFanOut(level, budget));
        note(level, fanOut);
        if (fanOut == 0)
            return;

        // The budget covers the whole subtree: `fanOut` entries go directly in this folder, and
        // the rest is handed down to its subfolders.
        auto below = budget - fanOut;
        std::size_t subfolders = 0;
        if (below > 0 || level + 1 < deepestLevel) {
            // Big flat folders hold files; small ones are often mostly folders.
            double share = fanOut > 200 ? 0.01 : 0.15 + 0.5 * _random.unit();
            // A folder of 4000 gets 40 subfolders; one of 10 with a share of 0.4 gets 4.
            subfolders = static_cast<std::size_t>(std::round(share * static_cast<double>(fanOut)));
            // Entries still to be placed further down need at least one subfolder to go into.
            if (below > 0)
                subfolders = std::max<std::size_t>(subfolders, 1);
            // The deepest folders hold files only; what does not fit is left out.
            if (level + 1 >= deepestLevel)
                subfolders = 0;
            subfolders = std::min(subfolders, fanOut);
        }

        for (std::size_t i = subfolders; i < fanOut; ++i)
            makeFile(folder, uniqueName(taken, fileName(), before));

        auto shares = split(below, subfolders);
        for (std::size_t i = 0; i < subfolders; ++i) {
            // A bundle costs six entries besides itself: Contents, Info.plist, PkgInfo, MacOS, the
            // executable and Resources. The share must cover them, and only what remains goes to
            // Resources. The level test leaves room for the bundle's own nesting, and none is made
            // directly in Install.
            bool bundle = level >= 1 && level + 3 <= deepestLevel && shares[i] >= 6 && _random.chance(0.12);
            if (bundle)
                makeBundle(folder, uniqueName(taken, bundleName(), before), level + 1, shares[i] - 6);
            else
                makeFolder(folder, uniqueName(taken, folderName(level), before), level + 1, shares[i]);
        }
    }

    void makeFolder(int parent, const std::string& name, std::size_t level, std::size_t budget)
    {
        // The descriptor stays open while the subtree is filled, so the number open at once grows
        // with depth, not with the number of folders.
        int folder = openNew(parent, name);
        fill(folder, level, budget);
        ::close(folder);
    }

    // An empty bundle with its main executable; `resources` more entries
    // go in Contents/Resources.
    void makeBundle(int parent, const std::string& name, std::size_t level, std::size_t resources)
    {
        // The executable is named after the bundle without its suffix: "FontsKit 2.app" holds
        // "FontsKit 2".
        auto stem = name.substr(0, name.rfind('.'));
        int bundle = openNew(parent, name);
        int contents = openNew(bundle, "Contents");
        makeFile(contents, "Info.plist");
        makeFile(contents, "PkgInfo");
        int macos = openNew(contents, "MacOS");
        makeFile(macos, stem);
        int resourcesFolder = openNew(contents, "Resources");
        // The bundle holds Contents, Contents holds four entries, and MacOS holds one: together
        // the six that fill() took off the share. Resources is left out here because the fill()
        // below notes it.
        note(level, 1);
        note(level + 1, 4);
        note(level + 2, 1);
        fill(resourcesFolder, level + 2, resources);
        for (int open : { resourcesFolder, macos, contents, bundle })
            ::close(open);
    }

    // The name must be new in `parent`, since mkdirat fails on an existing one. The caller owns
    // the returned descriptor and closes it.
    int openNew(int parent, const std::string& name)
    {
        check(::mkdirat(parent, name.c_str(), 0755), "mkdir " + name);
        int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(folder, "open " + name);
        return folder;
    }

    void makeFile(int folder, const std::string& name)
    {
        // O_EXCL turns a repeated name into an error; otherwise one file would be counted as two
        // entries.
        int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(file, "create " + name);
        ::close(file);
    }

    void note(std::size_t level, std::size_t fanOut)
    {
        ++_facts.folders;
        _facts.entries += fanOut;
        // Entries lie one level below their folder, so an empty folder reaches no deeper than
        // itself.
        _facts.deepest = std::max(_facts.deepest, level + (fanOut > 0 ? 1 : 0));
        _facts.largestFolder = std::max(_facts.largestFolder, fanOut);
        if (fanOut <= 10)
            ++_facts.smallFolders;
    }

private:
    // Most folders are small, some hold a few hundred, a few thousands.
    std::size_t pickFanOut(std::size_t level, std::size_t budget)
    {
        // The deepest folders take the whole budget as files, up to the cap. Whatever exceeds it
        // is dropped here and made up for in makeTree().
        if (level + 1 >= deepestLevel)
            return std::min(budget, fullestFolder);
        if (level == 0)
            return _random.between(8, 24);
        // A large budget near the top gets a moderate fan-out, so most of it is passed down and
        // spread over branches.
        if (budget > 20000 && level < 3)
            return _random.between(10, 40);
        // One roll picks the band: 1.5% of folders draw 800 to 4000 entries, the next 10.5% draw
        // 20 to 200, and the remaining 88% draw 1 to 10.
        double roll = _random.unit();
        if (roll < 0.015)
            return _random.between(800, fullestFolder);
        if (roll < 0.12)
            return _random.between(20, 200);
        return _random.between(1, 10);
    }

    // Heavy-tailed shares: one branch often gets most, so some paths run deep.
    std::vector<std::size_t> split(std::size_t total, std::size_t parts)
    {
        std::vector<std::size_t> shares(parts, 0);
        if (parts == 0)
            return shares;
        std::vector<double> weights(parts);
        double sum = 0;
        for (auto& weight : weights) {
            // 1 - unit() lies in (0, 1], so the power stays finite and each weight is at least 1.
            // A draw of 0.5 weighs about 2.5, one of 0.9 about 20.
            weight = std::pow(1.0 - _random.unit(), -1.3);
            sum += weight;
        }
        std::size_t given = 0;
        for (std::size_t i = 0; i < parts; ++i) {
            shares[i] = static_cast<std::size_t>(static_cast<double>(total) * weights[i] / sum);
            given += shares[i];
        }
        // Rounding down loses a few entries, and the heaviest branch takes them so that the shares
        // add up to `total`. With 10 entries and weights 1, 1 and 2 the shares are 2, 2 and 5, and
        // the last becomes 6.
        shares[static_cast<std::size_t>(std::max_element(weights.begin(), weights.end()) - weights.begin())] += total - given;
        return shares;
    }

    std::string fileName()
    {
        std::string name(_random.pick(stems));
        if (_random.chance(0.5)) {
            name += '_';
            name += std::to_string(_random.between(1, 512));
        }
        if (_random.chance(0.3))
            name += "@2x";
        name += _random.pick(extensions);
        return name;
    }

    std::string folderName(std::size_t level)
    {
        // `level` is that of the parent, so language folders appear from level 3 down.
        if (level >= 2 && _random.chance(0.2))
            return std::string(_random.pick(languages)) + ".lproj";
        std::string name(_random.pick(words));
        if (_random.chance(0.3)) {
            name += ' ';
            name += _random.pick(words);
        }
        return name;
    }

    std::string bundleName()
    {
        std::string name(_random.pick(words));
        name += _random.chance(0.5) ? std::string(_random.pick(stems)) : "Kit";
        name += _random.pick(bundleKinds);
        return name;
    }

    std::string uniqueName(std::unordered_set<std::string>& taken, std::string name, std::string_view before)
    {
        // A name that would sort after the reserved one is moved in front.
        if (!before.empty() && std::string_view(name) >= before)
            name.insert(0, "A ");
        auto base = name;
        // insert() fails on a taken name, and the number goes before the suffix: a second
        // "icon.png" becomes "icon 2.png", a third "icon 3.png". The name that leaves the loop is
        // already in `taken`.
        for (int copy = 2; !taken.insert(name).second; ++copy) {
            auto dot = base.rfind('.');
            auto cut = dot == std::string::npos || dot == 0 ? base.size() : dot;
            name = base.substr(0, cut) + " " + std::to_string(copy) + base.substr(cut);
        }
        return name;
    }

    Random _random;
    TreeFacts& _facts;
};

void copyFile(const std::string& from, int folder, const std::string& name)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    check(in, "open " + from);
    int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    check(out, "create " + name);
    char buffer[64 * 1024];
    for (;;) {
        auto got = ::read(in, buffer, sizeof buffer);
        check(static_cast<int>(got), "read " + from);
        if (got == 0)
            break;
        // write() may accept less than it was given, so the rest of the buffer is offered again
        // until all of it is out.
        for (ssize_t at = 0; at < got;) {
            auto put = ::write(out, buffer + at, static_cast<std::size_t>(got - at));
            check(static_cast<int>(put), "write " + name);
            at += put;
        }
    }
    ::close(in);
    // Some file systems report a failed write only on close, so this result is checked, unlike
    // that of the input.
    check(::close(out), "close " + name);
}

// The name the folder lists last, in the order the file system gives.
std::string lastListed(int parent)
{
    // Opening "." gives a descriptor with its own read position, so each listing starts at the
    // beginning and leaves that of `parent` alone.
    int folder = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folder, "open a folder to list");
    std::string last;
    char buffer[64 * 1024];
    for (;;) {
        // Read directly, the records come in the file system's own order, with nothing sorted in
        // between.
        auto filled = ::getdents64(folder, buffer, sizeof buffer);
        check(static_cast<int>(filled), "list a folder");
        if (filled == 0)
            break;
        for (long at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                last = name;
            // Records vary in length, and each gives the distance to the next. The next read
            // overwrites the buffer, which is why `last` is a string of its own and not a view.
            at += entry->d_reclen;
        }
    }
    ::close(folder);
    return last;
}

// The vendor folder that holds Oberlune.app alone must come last both in
// byte order (for the launcher) and in the file system's own order (for
// find, which does not sort), or find -quit would stop early and the two
// would walk different trees. Names from "Jorvo" on sort after every other
// one; the file system's order is found by trying.
std::string placeLast(int install)
{
    // Tries "Jorvo", "Jorvo 1", "Jorvo 2" and so on. Everything else in Install must exist by now,
    // because a later entry could be listed after the chosen folder.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string name(lastVendor);
        if (attempt > 0) {
            name += ' ';
            name += std::to_string(attempt);
        }
        check(::mkdirat(install, name.c_str(), 0755), "mkdir " + name);
        if (lastListed(install) == name)
            return name;
        // A rejected folder is removed at once, so that failed attempts leave nothing uncounted in
        // the tree.
        check(::unlinkat(install, name.c_str(), AT_REMOVEDIR), "rmdir " + name);
    }
    throw std::runtime_error("no vendor name lists last");
}

} // namespace

TreeFacts makeTree(const std::string& root, const TreeRequest& request)
{
    TreeFacts facts;
    Maker maker(request.seed, facts);
    int rootFolder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(rootFolder, "open " + root);
    int software = maker.openNew(rootFolder, "Software");
    int install = maker.openNew(software, "Install");

    // Five entries are set aside for the end: the vendor folder, Oberlune.app, Contents, MacOS and
    // the executable. A request of five or fewer leaves nothing to fill.
    auto rest = request.entries > 5 ? request.entries - 5 : 0;
    if (rest > 2 * fullestFolder) {
        int fonts = maker.openNew(install, "Fonts (Shared)");
        for (std::size_t i = 0; i < fullestFolder; ++i)
            maker.makeFile(fonts, "Glyphs-" + std::to_string(i) + ".otf");
        ::close(fonts);
        maker.note(1, fullestFolder);
        // note() counted the files in the folder; this is the folder's own entry in Install. The
        // budget below shrinks by both, 4001 in all.
        facts.entries += 1;
        rest -= fullestFolder + 1;
    }
    maker.fill(install, 0, rest, lastVendor);
    // The deepest folders leave out what does not fit; more vendor folders
    // make up for it, each with what is still missing.
    for (int extra = 1; facts.entries + 5 < request.entries * 99 / 100; ++extra) {
        // With 100000 requested and 90000 made, 9995 are missing: one is the extra folder itself
        // and 9994 go to fill(). The loop condition guarantees at least one missing, so the
        // subtraction cannot wrap.
        auto missing = request.entries - 5 - facts.entries;
        int more = maker.openNew(install, "Extras " + std::to_string(extra));
        maker.fill(more, 1, missing - 1);
        ::close(more);
        facts.entries += 1;
    }
    auto vendorName = placeLast(install);
    int vendor = ::openat(install, vendorName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(vendor, "open " + vendorName);
    maker.note(1, 1);
    facts.entries += 1;
    // Taken after the vendor folder is noted and before the bundle's three folders are added.
    facts.foldersBeforeInstaller = facts.folders;

    int bundle = maker.openNew(vendor, std::string(installerName));
    int contents = maker.openNew(bundle, "Contents");
    int macos = maker.openNew(contents, "MacOS");
    copyFile(request.installer, macos, "Oberlune");
    facts.entries += 3;
    facts.folders += 3;
    for (int open : { macos, contents, bundle, vendor, install, software, rootFolder })
        ::close(open);
    facts.installer = root + "/Software/Install/" + vendorName + "/" + std::string(installerName);
    return facts;
}

void hideInstaller(const TreeFacts& facts)
{
    // Only the last path component changes, so the folder and entry counts still hold.
    // `facts.installer` keeps the old path.
    auto hidden = facts.installer.substr(0, facts.installer.rfind('/') + 1) + std::string(hiddenName);
    check(::rename(facts.installer.c_str(), hidden.c_str()), "hide the installer");
}

namespace {

// The caller closes the returned descriptor, as with Maker::openNew.
int makeFolder(int parent, const std::string& name)
{
    check(::mkdirat(parent, name.c_str(), 0755), "mkdir " + name);
    int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folder, "open " + name);
    return folder;
}

void makeFiles(int folder, std::size_t count)
{
    char name[64];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "sample-take-%06zu.wav", i);
        int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(file, std::string("create ") + name);
        ::close(file);
    }
}

// Oberlune.app with its executable in the open folder `vendor`.
void placeInstaller(int vendor, const std::string& installer)
{
    // `vendor` stays open and remains the caller's; only the three folders opened here are closed.
    int bundle = makeFolder(vendor, std::string(installerName));
    int contents = makeFolder(bundle, "Contents");
    int macos = makeFolder(contents, "MacOS");
    copyFile(installer, macos, "Oberlune");
    for (int open : { macos, contents, bundle })
        ::close(open);
}

} // namespace

TreeFacts makeShapedTree(const std::string& root, const ShapedRequest& request)
{
    TreeFacts facts;
    int rootFolder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(rootFolder, "open " + root);
    int software = makeFolder(rootFolder, "Software");
    int install = makeFolder(software, "Install");
    std::string relative;
    int vendor = -1;
    if (request.shape == Shape::Wide) {
        char name[32];
        // Makes one folder fewer than requested, because the vendor folder is the last of them: 3
        // gives two collections and the "Jorvo" folder.
        for (std::size_t i = 0; i + 1 < request.folders; ++i) {
            std::snprintf(name, sizeof name, "Collection %04zu", i);
            int folder = makeFolder(install, name);
            makeFiles(folder, request.files);
            ::close(folder);
        }
        relative = placeLast(install);
        vendor = ::openat(install, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(vendor, "open " + relative);
        makeFiles(vendor, request.files);
        facts.folders = 1 + request.folders;
        facts.deepest = 1;
        // The vendor folder holds its files and the bundle, while Install holds all the folders;
        // either can be the fullest.
        facts.largestFolder = std::max(request.files + 1, request.folders);
    } else {
        // A duplicate lets the loop close `vendor` at each step while `install` stays open for the
        // end.
        vendor = ::dup(install);
        check(vendor, "dup");
        char name[32];
        for (std::size_t level = 0; level < request.folders; ++level) {
            // Each pass fills the current folder, beginning with Install itself, and then steps
            // into a new one. With 2 levels, Install and "Level 000" get files, and "Level 001"
            // receives only the bundle; `relative` ends as "Level 000/Level 001".
            makeFiles(vendor, request.files);
            std::snprintf(name, sizeof name, "Level %03zu", level);
            int next = makeFolder(vendor, name);
            ::close(vendor);
            vendor = next;
            if (level > 0)
                relative += '/';
            relative += name;
        }
        facts.folders = 1 + request.folders;
        facts.deepest = request.folders;
        facts.largestFolder = request.files + 1;
    }
    // Each requested folder adds itself and one set of files: 3 folders with 10 files make 33.
    facts.entries = request.folders * (request.files + 1);
    // Copied before the bundle's own folders are added to the count.
    facts.foldersBeforeInstaller = facts.folders;
    placeInstaller(vendor, request.installer);
    facts.entries += 3;
    facts.folders += 3;
    for (int open : { vendor, install, software, rootFolder })
        ::close(open);
    facts.installer = root + "/Software/Install/" + relative + "/" + std::string(installerName);
    return facts;
}

} // namespace bench
