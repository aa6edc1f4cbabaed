// A minimal net/http server answering one fixed JSON body on every path: the baseline
// the node's own JSON answers are measured against.
package main

import (
	"net/http"
	"os"
)

func main() {
	body := []byte(os.Getenv("BODY"))
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json; charset=utf-8")
		w.Write(body)
	})
	http.ListenAndServe("127.0.0.1:"+os.Getenv("PORT"), nil)
}
