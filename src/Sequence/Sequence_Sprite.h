#pragma once
// Sprites that play through a sequence of their own (the sequence block of a version-2 sprite
// entry).

class CInstance;
class CSequence;
class CSprite;
struct SequenceTrack;

// The sprite's sequence, read on first use (the sprite then takes the sequence's origin); null
// without a block or for a damaged one.
CSequence* Sequence_ForSprite(const CSprite* sprite);
// Reads the sequences of every sprite not read yet, in sprite order: their tracks take their ids
// before those of the sequences chunk, as the file's link ids expect.
void Sequence_ReadSpriteSequences();
// Forgets every sprite sequence read (the data file goes).
void Sequence_FreeSpriteSequences();
// The image index a sprite-frames track shows at a position (a real; -1 for none).
float Sequence_SpriteFramesAt(const SequenceTrack& track, float position);
// The sequence position of an image index set by a script.
float Sequence_ImageIndexToPosition(CInstance* instance, float imageIndex);
// Moves the instance's sprite play head (the sequence's end rule applied, the image index
// following the sprite-frames track); a wrap that is not a jump raises the animation end event.
void Sequence_MoveSpriteHead(CInstance* instance, float position, bool jump);
// The image advance of an instance whose sprite has a sequence; false (nothing done) otherwise.
bool Sequence_AdvanceSpriteInstance(CInstance* instance);
