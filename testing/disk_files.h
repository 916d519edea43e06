// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Whole files on the disk as bytes, for the tests that run the real program
// or its host on any system.

#ifndef VERTO_TESTING_DISK_FILES_H_
#define VERTO_TESTING_DISK_FILES_H_

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/bytes.h"

namespace verto::test_support {

/// Makes or empties the file at path and writes bytes to it.
inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

/// Every byte of the file at path; none where it cannot be read.
inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace verto::test_support

#endif  // VERTO_TESTING_DISK_FILES_H_
