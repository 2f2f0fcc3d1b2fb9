// OUR OWN MINIMAL DECLARATIONS, not the SDK: the Speech framework calls selvane
// makes, for the syntax check on Linux, in the form the SDK gives them: inside an
// assume-nonnull region, enums as NS_ENUM, properties with the getters they have.
#pragma once
#pragma clang system_header

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, SFSpeechRecognizerAuthorizationStatus){
    // With no initializers, these four take the values 0 to 3 in the order listed, so moving one
    // changes its number.
    SFSpeechRecognizerAuthorizationStatusNotDetermined,
    SFSpeechRecognizerAuthorizationStatusDenied,
    SFSpeechRecognizerAuthorizationStatusRestricted,
    SFSpeechRecognizerAuthorizationStatusAuthorized,
};

typedef NS_ENUM(NSInteger, SFSpeechRecognitionTaskState){
    // Each state carries an explicit value, from 0 for starting to 4 for completed.
    SFSpeechRecognitionTaskStateStarting = 0,
    SFSpeechRecognitionTaskStateRunning = 1,
    SFSpeechRecognitionTaskStateFinishing = 2,
    SFSpeechRecognitionTaskStateCanceling = 3,
    SFSpeechRecognitionTaskStateCompleted = 4,
};

// A word of a transcription; times are seconds into the request's audio.
API_AVAILABLE(ios(10.0), macos(10.15))
@interface SFTranscriptionSegment : NSObject
@property (nonatomic, readonly, copy) NSString *substring;
// Seconds from the start of the request's audio; a word at 1.5 with a duration of 0.25 ends at
// 1.75.
@property (nonatomic, readonly) NSTimeInterval timestamp;
@property (nonatomic, readonly) NSTimeInterval duration;
@end

@interface SFTranscription : NSObject
@property (nonatomic, readonly, copy) NSString *formattedString;
// The element type is checked at compile time only; a for ... in loop over segments goes through
// NSFastEnumeration, which NSArray adopts in the Foundation header.
@property (nonatomic, readonly, copy) NSArray<SFTranscriptionSegment *> *segments;
@end

@interface SFSpeechRecognitionResult : NSObject
@property (nonatomic, readonly, copy) SFTranscription *bestTranscription;
// With getter=isFinal, the message sent is isFinal; dot syntax still uses the name final.
@property (nonatomic, readonly, getter=isFinal) BOOL final;
@end

@interface SFSpeechRecognitionRequest : NSObject
@property (nonatomic) BOOL shouldReportPartialResults;
// API_AVAILABLE expands to nothing in the Foundation header, so the syntax check does not test
// availability.
@property (nonatomic) BOOL requiresOnDeviceRecognition API_AVAILABLE(ios(13), macos(10.15));
@end

@interface SFSpeechAudioBufferRecognitionRequest : SFSpeechRecognitionRequest
@property (nonatomic, readonly) AVAudioFormat *nativeAudioFormat;
- (void)appendAudioPCMBuffer:(AVAudioPCMBuffer *)audioPCMBuffer;
- (void)endAudio;
@end

@interface SFSpeechRecognitionTask : NSObject
@property (nonatomic, readonly) SFSpeechRecognitionTaskState state;
// As with final, the property name and the getter differ: the message is isCancelled.
@property (nonatomic, readonly, getter=isCancelled) BOOL cancelled;
// Nullable, so the task may carry no error; under the nullability checks a caller has to handle
// nil.
@property (nonatomic, readonly, nullable) NSError *error;
@end

@interface SFSpeechRecognizer : NSObject
+ (SFSpeechRecognizerAuthorizationStatus)authorizationStatus;
+ (void)requestAuthorization:(void (^)(SFSpeechRecognizerAuthorizationStatus status))handler;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnullability"
- (nullable instancetype)init;
#pragma clang diagnostic pop
- (nullable instancetype)initWithLocale:(NSLocale *)locale NS_DESIGNATED_INITIALIZER;
// The message sent is isAvailable.
@property (nonatomic, readonly, getter=isAvailable) BOOL available;
@property (nonatomic, readonly, copy) NSLocale *locale;
@property (nonatomic) BOOL supportsOnDeviceRecognition API_AVAILABLE(ios(13));  // macOS: from the class
// Strong property: the recognizer keeps the queue it is given.
@property (nonatomic, strong) NSOperationQueue *queue;
- (SFSpeechRecognitionTask *)recognitionTaskWithRequest:(SFSpeechRecognitionRequest *)request
                                          resultHandler:(void (^)(SFSpeechRecognitionResult *_Nullable result,
                                                                  NSError *_Nullable error))resultHandler;
@end

NS_ASSUME_NONNULL_END
