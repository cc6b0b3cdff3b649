// The device list: singly linked through each node's m_pNext, in order of
// discovery. Written for any node type with m_pNext and m_DevicePath so the
// list rules can be checked on plain records.
#pragma once

#include <cstring>

template <class Node>
void DeviceListAppend(Node*& head, Node* node) {
    node->m_pNext = nullptr;
    Node** link = &head;
    while (*link)
        link = &(*link)->m_pNext;
    *link = node;
}

// The node with exactly this port path, or nullptr.
template <class Node>
Node* DeviceListFind(Node* head, const char* path) {
    for (Node* node = head; node; node = node->m_pNext) {
        if (strncmp(node->m_DevicePath, path, sizeof(node->m_DevicePath)) == 0)
            return node;
    }
    return nullptr;
}

// Takes the node that *link points to out of the list and returns it.
template <class Node>
Node* DeviceListUnlink(Node** link) {
    Node* node = *link;
    if (node) {
        *link = node->m_pNext;
        node->m_pNext = nullptr;
    }
    return node;
}

template <class Node>
int DeviceListLength(const Node* head) {
    int count = 0;
    for (; head; head = head->m_pNext)
        ++count;
    return count;
}
