#pragma once
// Registers every record and code set that travels through queued signals.
// The first eleven in the order the client's start-up has always used, then
// the remaining shared records. Safe to call more than once.

void registerZelMetaTypes();
