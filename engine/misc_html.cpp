// Reduction of an HTML (or plain) reply to text for the reply log.
#include <strings.h>

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/misc.h"

namespace {

template <size_t N>
inline bool Starts(const char *p, const char (&lit)[N]) {
  // strncasecmp stops at the text's NUL, which never matches a letter of `lit`.
  return strncasecmp(p, lit, N - 1) == 0;
}

struct Entity {
  const char *name;
  size_t nameLen;
  const char *text;
  size_t textLen;
};
const Entity kEntities[] = {{"&amp;", 5, "&", 1},    {"&nbsp;", 6, " ", 1}, {"&middot;", 8, ".", 1},
                            {"&copy;", 6, "(c)", 3}, {"&gt;", 4, ">", 1},   {"&lt;", 4, "<", 1}};

}  // namespace

void HtmlToText(char *Out, const char *Html, size_t MaxLen) {
  if (!Out || !Html) return;
  const char *body = GetHttpBody(Html);
  const char *p = body ? body : Html;

  bool cut = false;  // MaxLen ended the text before the input did
  bool inTag = false, inPre = false, htmlMode = false, skipping = false, keepTagText = false;
  bool atLineStart = true, afterSpace = false, trailByte = false;
  size_t n = 0;
  auto fits = [&](size_t k) { return n + k <= MaxLen; };
  auto writeCrLf = [&] {
    Out[n++] = '\r';
    Out[n++] = '\n';
  };

  while (*p && n < MaxLen) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (trailByte) {
      Out[n++] = static_cast<char>(c);
      trailByte = afterSpace = atLineStart = false;
      ++p;
      continue;
    }

    if (!inTag && c == '<') {
      if (Starts(p, "</tr>") || Starts(p, "<p>") || Starts(p, "<p ") || Starts(p, "<br>") ||
          Starts(p, "<hr>") || Starts(p, "<table") || Starts(p, "</table") || Starts(p, "<body")) {
        if (!atLineStart) {
          if (!fits(2)) {
            cut = true;
            break;
          }
          writeCrLf();
        }
        atLineStart = true;
        htmlMode = true;
      } else if (Starts(p, "<pre")) {
        inPre = true;
      } else if (Starts(p, "</pre")) {
        inPre = false;
      } else if (Starts(p, "<html")) {
        htmlMode = true;
      } else if (Starts(p, "</html")) {
        htmlMode = false;
      } else if (Starts(p, "<!--") || Starts(p, "<script") || Starts(p, "<style")) {
        skipping = true;
      } else if (Starts(p, "<!") || Starts(p, "</") || Starts(p, "<m")) {
        // declarations, closing tags and meta tags leave no trace
      } else {
        keepTagText = true;
      }
      inTag = true;
    }

    if (inPre) {
      if (Starts(p, "<pre")) {
        if (!fits(2)) {
          cut = true;
          break;
        }
        writeCrLf();
        p += 4;  // onto the '>' of the tag, or the end of the text
      } else {
        if (!fits(1)) {  // a line-break tag inside the block may have just filled the output
          cut = true;
          break;
        }
        Out[n++] = static_cast<char>(c);
        atLineStart = false;
      }
    } else if (inTag || skipping) {
      if (!htmlMode && keepTagText && c != '<' && c != '>') Out[n++] = static_cast<char>(c);
    } else if (c == '&') {
      const Entity *hit = nullptr;
      for (const Entity &ent : kEntities) {
        if (strncasecmp(p, ent.name, ent.nameLen) == 0) {
          hit = &ent;
          break;
        }
      }
      char last;
      if (hit) {
        if (!fits(hit->textLen)) {
          cut = true;
          break;
        }
        std::memcpy(Out + n, hit->text, hit->textLen);
        n += hit->textLen;
        p += hit->nameLen - 1;  // onto the ';'
        last = hit->text[hit->textLen - 1];
      } else {
        Out[n++] = '&';
        last = '&';
      }
      if (last != ' ') atLineStart = false;
    } else if (c >= 0x80) {
      Out[n++] = static_cast<char>(c);
      trailByte = true;
      atLineStart = false;
    } else if (c == ' ' && !afterSpace) {
      Out[n++] = ' ';
    } else if (c > ' ') {
      Out[n++] = static_cast<char>(c);
      afterSpace = atLineStart = false;
    } else {
      if (c == '\n' && !afterSpace) Out[n++] = ' ';
      afterSpace = true;
    }

    if (inTag && *p == '>') {
      inTag = keepTagText = false;
    } else if (skipping && (Starts(p, "-->") || Starts(p, "</script") || Starts(p, "</style"))) {
      skipping = false;
      inTag = true;  // the rest of the closing tag is skipped up to its '>'
    }

    if (*p) ++p;  // a text ending in "<pre" leaves p on the NUL
  }
  if (*p && n >= MaxLen) cut = true;
  if (cut) {
    // Like every length limit, MaxLen never leaves half a double-byte character.
    size_t i = 0, last = 0;
    while (i < n) {
      last = i;
      i += IsSjisLeadByte(static_cast<unsigned char>(Out[i])) ? 2 : 1;
    }
    if (i > n) n = last;
  }
  Out[n] = '\0';
}
