// Our own declarations of the Foundation classes, methods, constants and
// block types that the macOS backend uses, written from their documented
// contract, for compiling the backend in syntax-only mode on Linux. Not a
// copy of any platform header; only what the backend calls is here, so a
// misspelt selector or a wrong block signature fails to compile.
#pragma once

#import <objc/runtime.h>

// The annotation macros of Foundation's headers, as they behave for
// Objective-C++: nullability regions, Swift names, enums with an underlying
// type, and unavailable initialisers.
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define NS_SWIFT_NAME(name) __attribute__((swift_name(#name)))
#define NS_ENUM(type, name) \
  type name;                \
  enum : type
#define NS_UNAVAILABLE __attribute__((unavailable))
// A class whose instances Swift may pass between concurrency domains.
#define NS_SWIFT_SENDABLE __attribute__((swift_attr("@Sendable")))
// A method with a completion handler that Swift must not import as `async`.
#define NS_SWIFT_DISABLE_ASYNC __attribute__((swift_async(none)))
// A declaration that Swift isolates to the main actor.
#define NS_SWIFT_UI_ACTOR __attribute__((swift_attr("@UIActor")))
// A declaration that Swift does not see.
#define NS_SWIFT_UNAVAILABLE(text) \
  __attribute__((availability(swift, unavailable, message = text)))
// API_AVAILABLE(macos(13.0)): the declaration needs that system or later.
#define API_AVAILABLE(platform) \
  __attribute__((availability(QV_API_PLATFORM_##platform)))
#define QV_API_PLATFORM_macos(version) macos, introduced = version
// An enum of error codes tied to its error domain, which Swift imports as an
// Error type whose cases can be caught.
#define NS_ERROR_ENUM(domain, name)                                    \
  enum __attribute__((ns_error_domain(domain))) name : NSInteger name; \
  enum name : NSInteger

// Core Foundation's object references, which Foundation's headers bring,
// and the hand-over of one to ARC.
extern "C" {
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef struct __CFError* CFErrorRef;
void CFRelease(CFTypeRef _Nonnull object);
}
static inline id _Nullable CFBridgingRelease(CFTypeRef _Nullable object) {
  return (__bridge_transfer id)object;
}

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;
typedef unsigned short unichar;
typedef unsigned int UTF32Char;
#define NSUIntegerMax ((NSUInteger)-1)
typedef int pid_t;

typedef struct {
  unsigned long state;
  id __unsafe_unretained* itemsPtr;
  unsigned long* mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained[])buffer
                                    count:(NSUInteger)len;
@end

@protocol NSCopying
@end

__attribute__((objc_root_class))
@interface NSObject
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
- (BOOL)isKindOfClass:(Class)aClass;
@end

@class NSData, NSURL;

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

@interface NSCharacterSet : NSObject
@property(class, readonly) NSCharacterSet* whitespaceAndNewlineCharacterSet;
- (BOOL)longCharacterIsMember:(UTF32Char)theLongChar;
@end

@interface NSString : NSObject <NSCopying>
@property(nullable, readonly) const char* UTF8String;
+ (nullable instancetype)stringWithUTF8String:
    (const char*)nullTerminatedCString;
- (nullable instancetype)initWithBytes:(const void*)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
- (nullable instancetype)initWithData:(NSData*)data
                             encoding:(NSStringEncoding)encoding;
@property(readonly) NSUInteger length;
- (unichar)characterAtIndex:(NSUInteger)index;
- (NSString*)substringFromIndex:(NSUInteger)from;
- (nullable NSData*)dataUsingEncoding:(NSStringEncoding)encoding;
- (NSString*)stringByTrimmingCharactersInSet:(NSCharacterSet*)set;
- (BOOL)isEqualToString:(NSString*)aString;
@end

typedef NSString* NSErrorDomain;
extern "C" NSErrorDomain const NSOSStatusErrorDomain;
typedef NSString* NSErrorUserInfoKey;
extern "C" NSErrorUserInfoKey const NSLocalizedDescriptionKey;
extern "C" NSErrorUserInfoKey const NSLocalizedRecoverySuggestionErrorKey;
extern "C" NSErrorUserInfoKey const NSUnderlyingErrorKey;

@class NSDictionary;

@interface NSError : NSObject
+ (instancetype)errorWithDomain:(NSErrorDomain)domain
                           code:(NSInteger)code
                       userInfo:(nullable NSDictionary*)dict;
@property(readonly, copy) NSErrorDomain domain;
@property(readonly) NSInteger code;
@property(readonly, copy) NSString* localizedDescription;
@property(nullable, readonly, copy) NSString* localizedRecoverySuggestion;
@property(readonly, copy) NSDictionary* userInfo;
@end

typedef NSUInteger NSDataReadingOptions;

@interface NSData : NSObject
+ (instancetype)dataWithBytes:(nullable const void*)bytes
                       length:(NSUInteger)length;
+ (nullable instancetype)dataWithContentsOfURL:(NSURL*)url
                                       options:(NSDataReadingOptions)options
                                         error:(NSError**)errorPtr;
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
@end

@interface NSURL : NSObject
+ (NSURL*)fileURLWithPath:(NSString*)path;
- (nullable NSURL*)URLByAppendingPathComponent:(NSString*)pathComponent;
@property(nullable, readonly, copy) NSURL* URLByDeletingLastPathComponent;
@property(nullable, readonly, copy) NSString* pathExtension;
@property(nullable, readonly, copy) NSString* path;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx;
@end

@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
- (void)addObject:(ObjectType)anObject;
- (void)removeObjectAtIndex:(NSUInteger)index;
@end

@interface NSDate : NSObject
+ (instancetype)date;
+ (instancetype)dateWithTimeIntervalSinceNow:(NSTimeInterval)seconds;
@property(readonly) NSTimeInterval timeIntervalSince1970;
@property(readonly) NSTimeInterval timeIntervalSinceNow;
@end

@interface NSTimer : NSObject
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block;
- (void)invalidate;
@property(readonly, getter=isValid) BOOL valid;
@end

typedef NSString* NSRunLoopMode;
extern "C" NSRunLoopMode const NSDefaultRunLoopMode;
extern "C" NSRunLoopMode const NSRunLoopCommonModes;

@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop* mainRunLoop;
@property(class, readonly, strong) NSRunLoop* currentRunLoop;
- (void)addTimer:(NSTimer*)timer forMode:(NSRunLoopMode)mode;
- (void)run;
- (BOOL)runMode:(NSRunLoopMode)mode beforeDate:(NSDate*)limitDate;
@end

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (nullable NSURL*)containerURLForSecurityApplicationGroupIdentifier:
    (NSString*)groupIdentifier;
@end

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
@property(readonly, copy) NSURL* bundleURL;
@property(nullable, readonly, copy) NSString* executablePath;
@end

typedef NSString* NSNotificationName;

@interface NSDictionary<__covariant KeyType, __covariant ObjectType>
    : NSObject <NSFastEnumeration>
+ (instancetype)
    dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                  forKeys:(const KeyType<NSCopying> _Nonnull[_Nullable])keys
                    count:(NSUInteger)cnt;
+ (nullable NSDictionary<NSString*, id>*)dictionaryWithContentsOfURL:(NSURL*)url
                                                               error:(NSError**)
                                                                         error;
- (nullable ObjectType)objectForKey:(KeyType)aKey;
- (nullable ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

@interface NSOperationQueue : NSObject
@property(class, readonly, strong) NSOperationQueue* mainQueue;
@property NSInteger maxConcurrentOperationCount;
- (void)addOperationWithBlock:(void (^)(void))block;
@end

@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name;
@property(nullable, readonly, retain) id object;
@property(nullable, readonly, copy) NSDictionary* userInfo;
@end

@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
- (id)addObserverForName:(nullable NSNotificationName)name
                  object:(nullable id)obj
                   queue:(nullable NSOperationQueue*)queue
              usingBlock:(void (^)(NSNotification* notification))block;
- (void)removeObserver:(id)observer;
- (void)postNotificationName:(NSNotificationName)aName
                      object:(nullable id)anObject
                    userInfo:(nullable NSDictionary*)aUserInfo;
@end

// Apple events, as the application being asked to quit receives one.
typedef unsigned int FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode AEKeyword;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;

@interface NSAppleEventDescriptor : NSObject
- (nullable NSAppleEventDescriptor*)attributeDescriptorForKeyword:
    (AEKeyword)keyword;
- (nullable NSAppleEventDescriptor*)paramDescriptorForKeyword:
    (AEKeyword)keyword;
@property(readonly) OSType typeCodeValue;
@property(readonly) AEEventClass eventClass;
@property(readonly) AEEventID eventID;
@end

typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo : NSObject
@property(class, readonly) NSProcessInfo* processInfo;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
- (void)enableSuddenTermination;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
+ (void)sleepForTimeInterval:(NSTimeInterval)seconds;
@end

@interface NSAppleEventManager : NSObject
+ (NSAppleEventManager*)sharedAppleEventManager;
@property(readonly, nullable, retain) NSAppleEventDescriptor* currentAppleEvent;
@end

@interface NSDistributedNotificationCenter : NSObject
+ (NSDistributedNotificationCenter*)defaultCenter;
- (void)addObserver:(id)observer
           selector:(SEL)aSelector
               name:(nullable NSNotificationName)aName
             object:(nullable NSString*)anObject;
- (void)removeObserver:(id)observer;
- (void)postNotificationName:(NSNotificationName)name
                      object:(nullable NSString*)anObject
                    userInfo:(nullable NSDictionary*)userInfo
          deliverImmediately:(BOOL)deliverImmediately;
@end
