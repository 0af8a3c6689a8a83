// What a user who gave no image is told when a target is on none of the
// folders searched but those folders hold diskette images: that the images
// are to be named on the command line.
#pragma once

// Once in a run, after a lookup on drive A failed: each folder searched
// that holds files of a diskette format's length is named, with them, when
// every DISKETTE is a folder. Nothing when they hold none.
void HintAtDisketteImages();
