// Writes the stand-in Hydrel 4 firmware: make_hs4_image "firmware/HS4 2-14.txt"
#include <cstdio>

#include "firmware/hs4_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output TI-Text file>\n", argv[0]);
    return 2;
  }
  const std::string text = tarn::firmware::GenerateHS4TIText();
  // Binary mode writes the generated text byte for byte, without line-ending translation.
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // A failed close is an error too, since buffered bytes may only reach the file then.
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
