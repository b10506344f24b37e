#pragma once
// The numbers of the engine's requests and download tasks: one sequence for
// the whole process, so that a number names one request wherever it is seen.

class RequestCounter
{
public:
    virtual ~RequestCounter() = default;
    // The next number of the sequence.
    virtual int NextNumber() = 0;
};
