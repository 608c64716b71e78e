#pragma once
// libjpeg's default error handler ends the process. Ours longjmps back to the frame that set the
// jump (which must hold no C++ object with a destructor) and keeps the message; it prints nothing.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vorqa {

struct LibjpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Points cinfo->err at the manager; call setjmp(manager.jump) right after, in the same frame.
jpeg_error_mgr* installLibjpegErrors(LibjpegErrorManager& manager);

} // namespace vorqa
