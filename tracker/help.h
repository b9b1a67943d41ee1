// The help screen of the editor's keys (F1).
#pragma once

// Shows the keys in pages over the whole screen: Page Down and Page Up turn
// the pages, any other key closes the help. Redraws the editor screen.
void ShowHelp();
