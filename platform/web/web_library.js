// What the page's program asks of the browser itself: standard output and
// standard error, handed to the page byte for byte as the run writes them
// (the page's onBytes(fd, bytes) takes each write), and the local time.
mergeInto(LibraryManager.library, {
  fd_write: function (fd, iov, iovcnt, pnum) {
    var written = 0;
    for (var i = 0; i < iovcnt; i++) {
      var start = HEAPU32[(iov >> 2) + 2 * i];
      var length = HEAPU32[(iov >> 2) + 2 * i + 1];
      Module['onBytes'](fd, HEAPU8.slice(start, start + length));
      written += length;
    }
    HEAPU32[pnum >> 2] = written;
    return 0;
  },

  // The year, month and day, hour, minute and second into six 32-bit fields.
  WebLocalTime: function (fields) {
    var now = new Date();
    HEAP32.set([now.getFullYear(), now.getMonth() + 1, now.getDate(), now.getHours(),
      now.getMinutes(), now.getSeconds()], fields >> 2);
  },
});
