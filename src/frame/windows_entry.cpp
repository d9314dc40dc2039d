// Entry point of the Windows DLL. The C runtime's DLL start-up code (which
// also sets up the stack-overrun guard) hands every notification to DllMain,
// and that is the load handler; nothing else runs at load or unload.
#include "frame/frame.h"

extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    return marlit::load_handler(instance, static_cast<uint32_t>(reason), reserved);
}
