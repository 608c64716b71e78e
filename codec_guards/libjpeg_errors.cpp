/*
 * Turns a fatal libjpeg error into a stored message and a jump.
 */
#include "codec_guards/libjpeg_errors.h"

namespace vorqa {
namespace {

void errorExit(j_common_ptr cinfo)
{
    // pub is the struct's first member, so libjpeg's pointer to it is also the manager's address.
    auto* manager = reinterpret_cast<LibjpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

void silent(j_common_ptr) {}

} // namespace

jpeg_error_mgr* installLibjpegErrors(LibjpegErrorManager& manager)
{
    manager.message[0] = '\0';
    // jpeg_std_error fills in the default handlers, so the replacements must come after it.
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    err->error_exit = errorExit;
    err->output_message = silent;
    return err;
}

} // namespace vorqa
