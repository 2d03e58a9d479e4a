#pragma once

// Registers the program's pictures (icon, banner). The resources live in a static
// library, so they are registered explicitly before first use.
void InitTorvaneResources();
