// Entry point of the Windows DLL. The C runtime's DLL start-up code sets up
// the stack-overrun guard and then hands every notification to DllMain: the
// load handler, the only code of ours that runs at load or unload.
#include "frame/frame.h"

extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    return marlit::load_handler(instance, static_cast<uint32_t>(reason), reserved);
}
