// What the forwarding DLL's files share beyond trace.h.
#ifndef MARLIT_TOOLS_TRACE_WINDOWS_FORWARD_H
#define MARLIT_TOOLS_TRACE_WINDOWS_FORWARD_H

namespace marlit::trace {

// The handle that lines go to (host.cpp), from the options.
void set_output(void *handle);
// At a thread's end, its block goes back (host.cpp).
void thread_ended();

}  // namespace marlit::trace

#endif  // MARLIT_TOOLS_TRACE_WINDOWS_FORWARD_H
