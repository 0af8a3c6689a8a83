// The hint given when a file is on no DISKETTE: a folder searched holds
// diskette images, which the run reads only when they are named.
#pragma once

// When folder holds regular files of a diskette format's whole size, says
// so and names them, lowest first in byte order, after shownAs ("the
// current directory", or the folder's path): "SHOWNAS holds diskette images
// (a.img, b.img): name them on the command line". True when it said so.
bool HintImagesIn(const char* folder, const char* shownAs);
