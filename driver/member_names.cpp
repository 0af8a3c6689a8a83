/*
 * Names matched against the overlay directory, all eight bytes, padding included.
 */
#include "driver/member_names.h"

const char kOverlayMemberNames[kMemberCount][kMemberNameLength + 1] = {
    "VELMOR  ", "VELKIS  ", "VELQUO2 ", "VELNUD  ", "VELORA  ", "VELHUMP ",
};
