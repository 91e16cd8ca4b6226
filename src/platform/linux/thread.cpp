/*
 * Runs a callable on a new thread with a chosen stack size and waits for it, and ends the process
 * at once on request.
 */
#include "platform/thread.hpp"

#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace kelvo::platform {

namespace {

void* run_body(void* argument)
{
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
}

} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return make_error("cannot prepare thread attributes");
    int status = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    // Only the address of `body` is passed; the join below keeps it valid until the thread is
    // done.
    if (status == 0)
        status = pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    if (status != 0)
        return make_error("cannot create thread");
    pthread_join(thread, nullptr);
    return {};
}

void exit_now(int status)
{
    // _exit runs no exit handlers or static destructors and flushes no stdio, so buffered output
    // is written first.
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace kelvo::platform
