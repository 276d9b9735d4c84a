#pragma once

// Whether a window can be opened. SFML 2.5 aborts the process when it cannot
// reach the display, so the demo asks first.
bool DisplayAvailable();
