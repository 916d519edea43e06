// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// A group sink that collects a token stream in memory and never refuses.

#ifndef VERTO_TESTING_VECTOR_SINK_H_
#define VERTO_TESTING_VECTOR_SINK_H_

#include <cstdint>
#include <span>
#include <vector>

#include "format/token_stream.h"

namespace verto::test_support {

class VectorSink : public format::GroupSink {
 public:
  bool PutGroup(std::span<const std::uint8_t> group) override {
    bytes.insert(bytes.end(), group.begin(), group.end());
    return true;
  }
  std::vector<std::uint8_t> bytes;  ///< Every group taken, in order.
};

}  // namespace verto::test_support

#endif  // VERTO_TESTING_VECTOR_SINK_H_
