// Whole files as bytes or as text, and MIDI byte streams split into messages,
// for the tests that check what the programs write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvxtest {

using Bytes = std::vector<uint8_t>;

// The bytes of the file at `p`; empty when it cannot be read.
inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file at `p` as text; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  const Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

// Creates or truncates the file at `p` with the bytes `b`.
inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// MIDI messages of a byte stream: a status byte and its data bytes.
inline std::vector<Bytes> Messages(const Bytes& raw) {
  std::vector<Bytes> out;
  for (uint8_t b : raw) {
    if ((b & 0x80) != 0 || out.empty()) {
      out.push_back({b});
    } else {
      out.back().push_back(b);
    }
  }
  return out;
}

}  // namespace qvxtest
