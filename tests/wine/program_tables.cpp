// Prints the program's own tables (the name formats, the settings window's fixed lists) for the release test,
// one entry a line, tab-separated, in the program's Shift-JIS.
#include <cstdio>

#include "engine/naming.h"
#include "settings/settings_window.h"

int main() {
  for (size_t i = 0; i < nameFormats().size(); ++i)
    printf("format\t%zu\t%d\t%s\t%s\n", i, nameFormats()[i].firstField, nameFormats()[i].form,
           nameFormats()[i].listText);
  const struct {
    const char* name;
    int id;
    const char* extension;
  } lists[] = {{"silence", kIdSilenceList, ".wav"},     {"startup", kIdStartupList, ".wav"},
               {"quality.mp3", kIdQualityList, ".mp3"}, {"quality.wav", kIdQualityList, ".wav"},
               {"format", kIdNameFormatList, ".wav"}};
  for (const auto& list : lists)
    for (int i = 0; i < fixedListCount(list.id, list.extension); ++i)
      printf("list\t%s\t%d\t%s\n", list.name, i, fixedListEntry(list.id, list.extension, i));
  return 0;
}
