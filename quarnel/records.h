// Small helpers shared by the QLF and SAM record writers.
#pragma once

#include "quarnel/single_align.h"

#include <string>

namespace quarnel {

// Appends decimal numbers and text pieces to a record line.
inline void put(std::string& out, const std::string& s) { out += s; }
inline void put(std::string& out, const char* s) { out += s; }
inline void put(std::string& out, char c) { out += c; }
inline void put(std::string& out, long v) { out += std::to_string(v); }
inline void put(std::string& out, int v) { out += std::to_string(v); }
inline void put(std::string& out, unsigned v) { out += std::to_string(v); }

template <typename... Parts>
void line(std::string& out, const Parts&... parts) {
  (put(out, parts), ...);
}

// The read's sequence and qualities as a record shows them: reverse
// complemented (qualities reversed) when `flip`, else as read.
struct Shown {
  std::string seq, qual;
};
Shown shown_read(const ReadInf& read, bool flip);

// The "\tXR:Z:..." (with -R) and "\tZP:i:..\tZL:i:..\tZS:Z:.." tail.
void sam_tail(std::string& out, const RefSeq& ref, const Hit& hit, size_t len, long zp, long zl,
              char s1, char s2);

}  // namespace quarnel
