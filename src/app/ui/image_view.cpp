#include "app/ui/viewers.h"

namespace tw::app {
namespace {

PreviewTextureOps gTextureOps;

}  // namespace

void setPreviewTextureOps(const PreviewTextureOps& ops) { gTextureOps = ops; }

}  // namespace tw::app
