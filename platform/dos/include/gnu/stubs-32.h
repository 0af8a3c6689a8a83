/* Empty: the DOS program uses no C library, and Debian ships this 32-bit
   multilib header only with libc6-dev-i386. */
