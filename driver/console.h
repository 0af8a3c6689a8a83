// What the user sees and strikes.
#pragma once

// Prints one of the built-in texts.
void ShowText(const char* text);

// Waits for one key, echoed; any key continues.
void WaitForKey();

// Shows a stage prompt and the continue line, both in full, then waits for a key.
void PromptForDiskette(const char* stagePrompt);
