// Writes the setting.ini that the distribution ships (the program itself never creates one).
#include <cstdio>

#include "settings/settings_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  SettingsRecord record;
  makeDefaultSettings(record);
  FILE* out = fopen(argv[1], "wb");
  if (!out || fwrite(record.bytes, 1, kSettingsBytes, out) != kSettingsBytes || fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
