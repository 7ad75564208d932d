#pragma once
// Seed data files for the data-file targets: the compiled game's whole data file (made by the
// game's data tool) and smaller files of the data-file writer with the chunks the game lacks.

namespace fuzz {
void SeedDataFiles();
}
