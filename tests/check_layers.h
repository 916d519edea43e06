// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The layering check: every include of the sources, read as the compiler
// reads it, points down the floors
//
//   base/ <- files/ <- format/ <- image/ <- search/ <- create/ | extract/
//         <- lib/ <- shell/ <- main.cpp
//
// A folder uses its own headers and those of the floors below it; extract/
// takes image/, never search/ nor create/; base/ uses nothing of the
// project; the library's public headers (include/) use only each other.
// No product file includes a test file: what the tests share (testing/),
// the tests of the built program (tests/), the fuzzers, the benchmarks, and
// the test files that live in the floors' folders, which kTestFiles names
// one by one. Those test files may include anything.
//
// An include is what the preprocessor sees after lines are spliced and
// comments are gone: `#include "..."`, `#include <...>`, `#include_next`,
// `#import`, `%:include`, and C++20 `import "...";` and `import <...>;`. A
// quoted name is looked up beside the including file, then on the include
// path (the repository's root and include/), an angled one on the include
// path only; the file found, with `..` and links resolved, decides its
// floor. A file of the floors is scanned when its name ends in a C or C++
// extension, or when a scanned file includes it, whatever its name. A
// computed include (`#include MACRO`) cannot be followed and fails, as does
// a source in a folder that is no floor.

#ifndef VERTO_TESTS_CHECK_LAYERS_H_
#define VERTO_TESTS_CHECK_LAYERS_H_

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace verto::layering {

/// The test files in the floors' folders, relative to the root: free in
/// what they include, and included by no product file. A test file that
/// includes only its own floor and below need not be listed.
extern const std::span<const std::string_view> kTestFiles;

/// One include that breaks the layering, or one source the check cannot
/// read: "FILE:LINE: what is wrong".
struct Finding {
  std::string text;
};

/// Every finding in the tree under root (build folders, .git and
/// node_modules left out). Empty when every include points down. With
/// links (the build's layer_links.txt: per line a library, its folder, a
/// library it links, that one's folder), also every link to another folder
/// that points up, or to a floor of which the folder includes nothing.
std::vector<Finding> CheckLayers(const std::filesystem::path& root,
                                 const std::filesystem::path& links = {});

}  // namespace verto::layering

#endif  // VERTO_TESTS_CHECK_LAYERS_H_
