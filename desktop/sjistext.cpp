/*
 * Converts between Shift-JIS (CP932) bytes and Qt's UTF-16 strings through iconv. Convert drains
 * iconv's output in 1024-byte chunks and hands each bad sequence to a callback. FromSjis's
 * callback puts in U+FFFD and goes on, while ToSjis's gives up. SjisLength and SjisShown rest on
 * ToSjis's all-or-nothing answer.
 */
#include "desktop/sjistext.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

// Runs iconv over the whole input. On an invalid or unconvertible sequence `onBad` decides:
// it returns false to give up, or true after it has written a replacement and skipped input.
template <typename OnBad>
bool Convert(const char *to, const char *from, const char *in, size_t inLen, std::string &out, OnBad onBad) {
  iconv_t cd = iconv_open(to, from);
  // An unknown pair of encodings fails here, before `out` is cleared.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char buf[1024];
  char *src = const_cast<char *>(in);
  size_t left = inLen;
  bool ok = true;
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    // E2BIG only means buf is full: the loop appends it and goes on, so only other errors reach
    // onBad.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      if (!onBad(src, left, out)) {
        ok = false;
        break;
      }
    }
  }
  char *dst = buf;
  size_t room = sizeof buf;
  // Null input flushes any state the converter still holds; this runs even after giving up.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
  iconv_close(cd);
  return ok;
}

}  // namespace

QString FromSjis(std::string_view sjis) {
  std::string utf16;
  Convert("UTF-16LE", "CP932", sjis.data(), sjis.size(), utf16,
          [](char *&src, size_t &left, std::string &out) {
            out.append("\xFD\xFF", 2);  // U+FFFD, little-endian
            // One byte is skipped per bad sequence, so conversion resumes at the very next byte.
            ++src;
            --left;
            return true;
          });
  return QString(reinterpret_cast<const QChar *>(utf16.data()), static_cast<qsizetype>(utf16.size() / 2));
}

bool ToSjis(const QString &text, std::string &sjis) {
  std::string out;
  bool ok = Convert("CP932", "UTF-16LE", reinterpret_cast<const char *>(text.utf16()),
                    static_cast<size_t>(text.size()) * 2, out,
                    [](char *&, size_t &, std::string &) { return false; });
  if (ok) sjis = std::move(out);
  return ok;
}

int SjisLength(const QString &text) {
  std::string out;
  return ToSjis(text, out) ? static_cast<int>(out.size()) : -1;
}

std::string SjisShown(const QString &text) {
  std::string shown, one;
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is converted as one piece, so a character outside the BMP gives a single
    // "?".
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    shown += ToSjis(text.mid(i, n), one) ? one : std::string("?");
    i += n;
  }
  return shown;
}
