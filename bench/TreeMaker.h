#pragma once

// Synthetic media for the benchmark: a Software/Install tree shaped like a
// real one (vendor folders, bundles with Contents/MacOS and Resources,
// localisation folders, a few huge flat folders among many small ones),
// made from a fixed seed so that every run measures the same tree.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct TreeFacts {
    std::size_t entries = 0; // everything below Software/Install
    std::size_t folders = 0; // Software/Install itself included
    std::size_t deepest = 0; // levels below Software/Install
    std::size_t largestFolder = 0; // entries in the fullest folder
    std::size_t smallFolders = 0; // folders of at most 10 entries
    // Folders the launcher lists before it reaches Oberlune.app: all but
    // the bundle's own.
    std::size_t foldersBeforeInstaller = 0;
    std::string installer; // the path of Oberlune.app
};

struct TreeRequest {
    std::size_t entries = 0; // about this many below Software/Install
    std::string installer; // copied in as Oberlune.app/Contents/MacOS/Oberlune
    std::uint64_t seed = 1;
};

// Fills <root>/Software/Install; Oberlune.app comes last in the listing
// order. Throws std::system_error when the file system refuses.
TreeFacts makeTree(const std::string& root, const TreeRequest& request);

// The two plain shapes that strain a walk most: many folders side by side,
// and one long chain of full folders.
enum class Shape { Wide, Deep };
struct ShapedRequest {
    Shape shape = Shape::Wide;
    std::size_t folders = 0; // side by side, or levels one inside the other
    std::size_t files = 0; // in each folder
    std::string installer;
};

// Wide: `folders` folders in Software/Install, `files` files in each, the
// last one (last in byte order and in the file system's) also holding
// Oberlune.app. Deep: `folders` levels, each with `files` files and the
// next level, Oberlune.app in the deepest.
TreeFacts makeShapedTree(const std::string& root, const ShapedRequest& request);

// Renames Oberlune.app, in place, so that the same tree serves as the
// medium without one.
void hideInstaller(const TreeFacts& facts);

} // namespace bench
