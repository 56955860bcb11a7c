#include "jpeg_data_check.h"

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace vistrel_locate {

namespace {

struct CheckingErrorManager {
  jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
  std::jmp_buf failed;
  bool data_missing;
  char reason[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<CheckingErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->reason);
  std::longjmp(manager->failed, 1);
}

void on_message(j_common_ptr info, int level) {
  if (level != -1) return;  // trace messages
  auto* manager = reinterpret_cast<CheckingErrorManager*>(info->err);
  const int code = info->err->msg_code;
  // A marker (or the file's end) where entropy-coded data should go on: the rest of the
  // frame is missing and would be filled in.
  if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) manager->data_missing = true;
}

// No C++ object with a destructor lives in this function: longjmp would skip it.
int check(const std::uint8_t* data, unsigned long size, CheckingErrorManager* manager) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&manager->base);
  manager->base.error_exit = on_error;
  manager->base.emit_message = on_message;
  manager->data_missing = false;
  manager->reason[0] = '\0';
  if (setjmp(manager->failed) != 0) {
    jpeg_destroy_decompress(&info);
    return -1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  const JDIMENSION stride = info.output_width * static_cast<JDIMENSION>(info.output_components);
  JSAMPARRAY row =
      (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
  while (info.output_scanline < info.output_height && !manager->data_missing) {
    jpeg_read_scanlines(&info, row, 1);
  }
  if (!manager->data_missing) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return manager->data_missing ? 1 : 0;
}

}  // namespace

std::string jpeg_data_problem(const std::vector<std::uint8_t>& bytes) {
  CheckingErrorManager manager;
  const int outcome = check(bytes.data(), static_cast<unsigned long>(bytes.size()), &manager);
  if (outcome < 0) return std::string("damaged JPEG file: ") + manager.reason;
  return outcome > 0 ? "truncated JPEG file" : "";
}

}  // namespace vistrel_locate
