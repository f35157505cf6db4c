// Internal to the URL parser: the parts of a URL collected while parsing, and their
// serialization into a Url. Used by url_parser.cpp and url_builder.cpp only.
#pragma once

#include <string>
#include <string_view>

#include "core/url.hpp"

namespace kestrune::core {

// Buffers reused across parses on one thread, so a parse allocates little beyond the result.
struct UrlScratch {
  std::string input, segment, username, password, host, path, query, fragment;
};

// Collects the parts of a URL while parsing, then serializes them into a Url.
class UrlBuilder {
 public:
  // Clears and uses the buffers of `scratch`, which must outlive the builder.
  explicit UrlBuilder(UrlScratch& scratch);

  // Parses `in` (already trimmed, without tabs or newlines, valid UTF-8) against `base`;
  // false when it is not a URL.
  bool run(std::string_view in, const Url* base);
  // The URL built by a successful run.
  Url finish() const;

 private:
  void set_scheme(std::string_view scheme);
  bool is_file() const { return m_default_port == -1; }
  void copy_authority(const Url& base);
  void copy_path_and_query(const Url& base);
  // Drops the last path segment, except a lone drive letter of a file URL.
  void shorten_path();
  // True at the end of a path segment: end of input, "/", "?", "#", or "\" when special.
  bool is_path_end(int c) const {
    return c < 0 || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
  }
  // Ends the segment collected in m_segment at `c` (a separator, "?", "#" or the end).
  void finish_segment(int c);

  std::string m_scheme;
  int m_default_port = -2;  // -1 for file, -2 when not special
  bool m_special = false;
  std::string& m_username;
  std::string& m_password;
  bool m_has_host = false;
  std::string& m_host;
  int m_port = -1;
  std::string& m_path;  // "/seg" per segment, or the opaque path
  bool m_opaque_path = false;
  bool m_has_query = false;
  std::string& m_query;
  bool m_has_fragment = false;
  std::string& m_fragment;
  std::string& m_segment;
};

}  // namespace kestrune::core
