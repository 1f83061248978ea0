// The placement of a window inside the work area.
#include "ui/work_area.h"

int originInWorkArea(int origin, int size, int workStart, int workEnd) {
  if (origin > workEnd - size) origin = workEnd - size;
  return origin < workStart ? workStart : origin;
}
