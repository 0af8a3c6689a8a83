// What the host knows of the run's progress, so that a run that stops part
// way (the keys ended, the console was lost) can say where it stopped and
// which targets it never reached.
#pragma once

// The file services call this for every target path opened with success.
void RecordTargetOpened(const char* path);
