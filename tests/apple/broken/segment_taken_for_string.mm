// expect: cannot initialize return object of type 'NSString \*' with an rvalue of type 'SFTranscriptionSegment \*'
// A transcription's segments are SFTranscriptionSegment objects (with a substring
// and a time), not strings: the typed array of the declarations says so.
#import <Speech/Speech.h>

NSString* firstWord(SFTranscription* transcription) { return [transcription.segments objectAtIndex:0]; }
