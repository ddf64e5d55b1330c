#pragma once

// Interrupts (Ctrl-C, SIGTERM, a hang-up) end a run at once while no piece exists; after that,
// between two blocks, never in the middle of one: the handler only notes the signal, and the pump
// looks at the note once per block (and after a read that the signal cut short), removes the
// piece it was writing and ends the process by that same signal. Signals that the program was
// started with ignored (nohup's hang-up) stay ignored.

// Takes over the interrupting signals, and makes sure that a console that goes away (a closed
// pipe) or a piece that outgrows the file size limit cannot end the run: writes to them just fail.
void watchInterrupts();

// From here on an interrupt is only noted, for the pump to act on: a piece may be on disk.
void deferInterrupts();

// The signal that asked the run to end; 0 while none has.
int pendingInterrupt();

// Called once an interrupt is noted, for a thread that waits on something else and must see it at
// once (the scan's main thread, waiting for its workers): wake(context) runs in the signal handler
// (POSIX) or on the console's own thread (Windows), and must be safe there. Null for none; the
// waker must outlive its use.
struct InterruptWaker {
  void (*wake)(void* context);
  void* context;
};
void setInterruptWaker(const InterruptWaker* waker);

// Ends the process by the pending signal, as if it had never been caught: the status that
// shells and callers expect of an interrupted program.
[[noreturn]] void endByInterrupt();
