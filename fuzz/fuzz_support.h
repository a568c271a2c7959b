// What every fuzz target shares: a stream that swallows the readers' messages
// (nobody reads them, writing them would only slow the run), and the check that
// stops the run when an input a reader accepted breaks one of its promises.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <streambuf>

namespace vlmfuzz {

class TDiscard : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

// `input` names what was accepted ("model", "observed file"...).
inline void require(char const* input, bool condition, char const* what) {
  if (!condition) {
    std::fprintf(stderr, "accepted %s breaks: %s\n", input, what);
    std::abort();
  }
}

}  // namespace vlmfuzz
