// The scan loop sleeps until something can have changed. Signals wake it
// through its wait's signal mask; a device thread that leaves something for
// the main thread to do (a setup that ended, a status to publish, a serial
// port to check) wakes it through this pipe.
#pragma once

// Creates the pipe once (both ends non-blocking, closed on exec): the read
// end, or -1 when no pipe could be made (the loop then keeps its period).
int OpenScanWake();
// One byte into the pipe, when there is one; any thread, never blocks.
void WakeScanLoop();
// Reads every byte waiting in the pipe.
void DrainScanWake();
