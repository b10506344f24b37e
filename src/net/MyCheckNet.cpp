#include "MyCheckNet.h"
// Interface first; the probe's body follows.
MyCheckNet::MyCheckNet(QObject* parent) : QObject(parent) {}
MyCheckNet::~MyCheckNet() = default;
void MyCheckNet::slot_CheckNet_From_myWindow() {}
void MyCheckNet::slot_CheckNet() {}
