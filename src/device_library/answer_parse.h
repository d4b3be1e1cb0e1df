// Pure readers of device answers: every value a logger sends is taken from the answer text
// through these, so each limit and range check lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// Past blanks, tabs, carriage returns and line feeds.
const char* SkipWhite(const char* p);
// Past the first carriage return of the answer, or the answer itself when it has none.
const char* AfterFirstLine(const char* p);
// Past leading carriage returns only.
const char* SkipCarriageReturns(const char* p);

// A signed decimal integer after optional white space that fits in 32 bits. Advances p.
bool ReadInt(const char*& p, int32_t* value);
// An unsigned decimal integer after optional white space, at most max. Advances p.
bool ReadUnsigned(const char*& p, uint32_t max, uint32_t* value);
// A hexadecimal number after optional white space, at most max. Advances p.
bool ReadHex(const char*& p, uint32_t max, uint32_t* value);
// A floating-point number after optional white space. Advances p.
bool ReadDouble(const char*& p, double* value);

// A word after optional white space: up to white space, the prompt or the end, at most maxChars
// characters kept (the rest of the word is skipped). Returns the characters kept.
size_t ReadWord(const char* p, char* dest, size_t destSize, size_t maxChars);
// Text up to the first carriage return or the end, at most maxChars kept.
size_t ReadToLineEnd(const char* p, char* dest, size_t destSize, size_t maxChars);

// How many integers of a blank-separated list could be read, at most count.
int ReadIntList(const char* p, int32_t* values, int count);

bool IsHexDigits(const char* text, size_t count);

}  // namespace tarn
